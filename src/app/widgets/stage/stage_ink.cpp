#include "app/widgets/stage/stage_ink.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kestrum {

QRgb shade(QRgb color, double amount) {
  const double t = std::clamp(std::abs(amount), 0.0, 1.0);
  const int target = amount >= 0 ? 255 : 0;
  auto mix = [t](int from, int to) {
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  return qRgba(mix(qRed(color), target), mix(qGreen(color), target), mix(qBlue(color), target),
               mix(qAlpha(color), 255));
}

double relativeLuminance(QRgb color) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) +
         0.0722 * linear(qBlue(color));
}

bool isLightWood(QRgb wood) { return relativeLuminance(wood) > 0.5; }

QRgb withOpacity(QRgb color, double opacity) {
  return (color & 0x00FFFFFFu) |
         (static_cast<QRgb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)) << 24);
}

namespace {

template <class... Values>
std::size_t combined(const Values&... values) {
  std::size_t seed = 0;
  ((seed = seed * 1000003u ^ std::hash<Values>{}(values)), ...);
  return seed;
}

QFont stageFont(const QString& family, double size, int weight, bool italic) {
  QFont font(family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QGradientStops stops(std::initializer_list<std::pair<double, QRgb>> list) {
  QGradientStops out;
  for (auto [at, color] : list) out.push_back({at, QColor::fromRgba(color)});
  return out;
}

}  // namespace

StageText::StageText(const QString& text, QRgb color, double size, const QString& family,
                     int weight, bool italic, std::span<const TextShadow> shadows,
                     double pixelRatio) {
  const QFont font = stageFont(family, size, weight, italic);
  const QFontMetricsF metrics(font);
  width_ = metrics.horizontalAdvance(text);
  height_ = size;
  // A line height of exactly the size: ascent and descent shrink in proportion.
  const double baseline = size * metrics.ascent() / (metrics.ascent() + metrics.descent());
  const QRectF ink = metrics.boundingRect(text)
                         .translated(0, baseline)
                         .united(QRectF(0, 0, width_, height_))
                         .adjusted(-2, -2, 2, 2);

  auto drawText = [&](QPainter& painter, QRgb textColor, QPointF offset) {
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(textColor));
    painter.drawText(QPointF(offset.x(), offset.y() + baseline), text);
  };

  std::vector<Sprite> layers;
  QRectF bounds = ink;
  for (const TextShadow& shadow : shadows) {
    const double sigma = sigmaForBlurRadius(shadow.blurRadius);
    Sprite layer = blurredSprite(ink.translated(shadow.offset), sigma, pixelRatio,
                                 [&](QPainter& p) { drawText(p, shadow.color, shadow.offset); });
    bounds |= QRectF(layer.offset, layer.image.deviceIndependentSize());
    layers.push_back(std::move(layer));
  }
  Sprite face = blurredSprite(bounds, 0, pixelRatio, [&](QPainter& p) {
    for (const Sprite& layer : layers) layer.draw(p, {0, 0});
    drawText(p, color, {0, 0});
  });
  sprite_ = std::move(face);
}

StageInk::StageInk(NeckTheme theme, double radius, double pixelRatio)
    : theme_(std::move(theme)), radius_(radius), pixelRatio_(pixelRatio) {
  const double r = radius;
  for (std::size_t i = 0; i < fingerColors.size(); ++i) {
    const QRgb c = fingerColors[i];
    QRadialGradient glass(QPointF(-0.35 * r, -0.45 * r), 1.7 * r);
    glass.setStops(stops({{0.0, shade(c, 0.32)}, {0.42, c}, {1.0, shade(c, -0.38)}}));
    glass_[i] = QBrush(glass);
    rim_[i] = QPen(QColor::fromRgba(shade(c, -0.5)), 1.2);
  }

  QRadialGradient shadow(QPointF(0, 0.3 * r), 1.45 * r);
  shadow.setStops(stops({{0.5, 0x8C000000}, {1.0, 0x00000000}}));
  shadow_ = QBrush(shadow);

  QLinearGradient gloss(QPointF(0, -0.92 * r), QPointF(0, -0.02 * r));
  gloss.setStops(stops({{0.0, 0x99FFFFFF}, {1.0, 0x00FFFFFF}}));
  gloss_ = QBrush(gloss);

  QRadialGradient glow(QPointF(0, 0.55 * r), 0.7 * r);
  glow.setStops(stops({{0.0, 0x38FFFFFF}, {1.0, 0x00FFFFFF}}));
  glow_ = QBrush(glow);

  const bool light = isLightWood(theme_.wood);
  openFill_ = QBrush(QColor::fromRgba(shade(theme_.wood, light ? 0.12 : -0.28)));
  QLinearGradient ring(QPointF(0, -r), QPointF(0, r));
  ring.setStops(
      stops({{0.0, theme_.marking}, {1.0, shade(theme_.marking, light ? 0.25 : -0.3)}}));
  openRing_ = QPen(QBrush(ring), 2.4);
}

std::size_t StageInk::TextKeyHash::operator()(const TextKey& key) const {
  return combined(qHash(key.text), key.color, key.size, qHash(key.family), key.weight, key.italic,
                  key.shadowCount);
}

std::size_t StageInk::LineKeyHash::operator()(const LineKey& key) const {
  return combined(key.length, key.width, key.color, key.sigma);
}

const StageText& StageInk::text(const QString& text, QRgb color, double size,
                                const QString& family, int weight, bool italic,
                                std::span<const TextShadow> shadows) const {
  TextKey key{text, color, size, family, weight, italic, static_cast<int>(shadows.size())};
  auto found = texts_.find(key);
  if (found == texts_.end()) {
    found = texts_
                .try_emplace(std::move(key), text, color, size, family, weight, italic, shadows,
                             pixelRatio_)
                .first;
  }
  return found->second;
}

const Sprite& StageInk::softLine(double length, double width, QRgb color, double sigma) const {
  LineKey key{length, width, color, sigma};
  auto found = lines_.find(key);
  if (found == lines_.end()) {
    const QRectF bounds(-width, -width, 2 * width, length + 2 * width);
    Sprite line = blurredSprite(bounds, sigma, pixelRatio_, [&](QPainter& p) {
      p.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(0, 0), QPointF(0, length));
    });
    found = lines_.emplace(key, std::move(line)).first;
  }
  return found->second;
}

}  // namespace kestrum
