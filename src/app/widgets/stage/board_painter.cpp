#include "app/widgets/stage/board_painter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

#include "app/widgets/stage/stage_ink.h"

namespace kestrum {

namespace {

constexpr double kCorner = 18;
constexpr double kNutRight = 54;

QGradientStops stopsOf(std::initializer_list<std::pair<double, QRgb>> list) {
  QGradientStops out;
  for (auto [at, color] : list) out.push_back({at, QColor::fromRgba(color)});
  return out;
}

void fillWith(QPainter& painter, const QRectF& area, QGradient gradient,
              std::initializer_list<std::pair<double, QRgb>> stops) {
  gradient.setStops(stopsOf(stops));
  painter.fillRect(area, QBrush(gradient));
}

void paintGrainLine(QPainter& painter, GrainRandom& rand, QSizeF size, QRgb color,
                    double width) {
  const double a = rand.next(), b = rand.next(), c = rand.next(), d = rand.next(),
               e = rand.next();
  const double w = size.width();
  QPolygonF line;
  for (double x = 0; x <= w + 36; x += 36) {
    const double y = (x / w) * (e - 0.5) * 10 + a * size.height() +
                     std::sin(2 * std::numbers::pi * x / (720 * c + 240) + 2 * std::numbers::pi * d) *
                         (2.6 * b + 0.6);
    line << QPointF(x, y);
  }
  painter.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.drawPolyline(line);
}

}  // namespace

std::int64_t grainSeed(std::string_view themeName) {
  std::uint64_t seed = 14;
  for (unsigned char code : themeName) seed = seed * 31u + code;
  return static_cast<std::int64_t>(seed);
}

BoardPainter::BoardPainter(NeckTheme theme, StageMetrics metrics)
    : theme_(std::move(theme)), metrics_(metrics) {}

bool BoardPainter::shouldRepaint(const BoardPainter& previous) const {
  return theme_.name != previous.theme_.name || !(metrics_ == previous.metrics_);
}

void BoardPainter::paint(QPainter& painter, QSizeF size) const {
  if (size.isEmpty()) return;
  const QRectF box(QPointF(0, 0), size);
  // Qt clips without anti-aliasing, so the board is drawn into a layer whose corners are then
  // cut with an anti-aliased rounded rectangle.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage layer(qCeil(size.width() * ratio), qCeil(size.height() * ratio),
               QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter board(&layer);
    board.setRenderHint(QPainter::Antialiasing);
    paintWood(board, size);
    paintGrain(board, size);
    paintLight(board, size);
    paintNut(board, size);
    QPainterPath corners;
    corners.addRect(box);
    corners.addRoundedRect(box, kCorner, kCorner);
    board.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    board.fillPath(corners, Qt::black);
  }
  painter.save();
  painter.drawImage(QPointF(0, 0), layer);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0x1AFFFFFF), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCorner - 0.5, kCorner - 0.5);
  painter.restore();
}

void BoardPainter::paintWood(QPainter& painter, QSizeF size) const {
  fillWith(painter, QRectF(QPointF(0, 0), size), QLinearGradient(0, 0, 0, size.height()),
           {{0.0, shade(theme_.wood, 0.06)}, {0.5, theme_.wood}, {1.0, shade(theme_.wood, -0.1)}});
}

void BoardPainter::paintGrain(QPainter& painter, QSizeF size) const {
  GrainRandom rand(grainSeed(theme_.name));
  const double s = theme_.grainStrength;
  for (int i = 0; i < 7; ++i) {
    const QRgb color = withOpacity(theme_.grain, 0.05 * s);
    const double width = 10 + 26 * rand.next();
    paintGrainLine(painter, rand, size, color, width);
  }
  const int fibres = static_cast<int>(std::lround(size.height() / 1.6));
  for (int i = 0; i < fibres; ++i) {
    const double u = rand.next();
    const double v = rand.next();
    const QRgb base = u >= 0.72 ? shade(theme_.wood, 0.45) : theme_.grain;
    const QRgb color = withOpacity(base, (0.03 + 0.16 * v * v) * s);
    const double width = 0.5 + 1.2 * rand.next();
    paintGrainLine(painter, rand, size, color, width);
  }
  for (int i = 0; i < 260 * s; ++i) {
    const double x = rand.next() * size.width();
    const double y = rand.next() * size.height();
    const QRgb color = withOpacity(theme_.grain, (0.08 + 0.2 * rand.next()) * s);
    const double length = 4 + 16 * rand.next();
    painter.setPen(QPen(QColor::fromRgba(color), 0.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, y), QPointF(x + length, y));
  }
}

void BoardPainter::paintLight(QPainter& painter, QSizeF size) const {
  const QRectF box(QPointF(0, 0), size);
  const bool light = isLightWood(theme_.wood);
  const double k = light ? 0.6 : 1.0;
  const double h = size.height();
  fillWith(painter, box, QLinearGradient(0, 0, 0, h),
           {{0.0, withOpacity(0xFF000000, 0.34 * k)},
            {0.24, 0x00000000},
            {0.7, 0x00000000},
            {1.0, withOpacity(0xFF000000, 0.42 * k)}});
  fillWith(painter, box, QLinearGradient(0, 0, size.width(), 0),
           {{0.55, 0x00000000}, {1.0, withOpacity(0xFF000000, 0.36 * k)}});
  fillWith(painter, box, QLinearGradient(0, 0, 0, h),
           {{0.1, 0x00FFFFFF}, {0.27, withOpacity(0xFFFFFFFF, light ? 0.16 : 0.07)},
            {0.5, 0x00FFFFFF}});
  constexpr QRgb kLamp = 0xFFF6D28B;
  fillWith(painter, box,
           QRadialGradient(QPointF(metrics_.playheadX(), 0.35 * h),
                           0.42 * std::min(size.width(), h)),
           {{0.0, withOpacity(kLamp, light ? 0.16 : 0.09)}, {1.0, withOpacity(kLamp, 0)}});
}

void BoardPainter::paintNut(QPainter& painter, QSizeF size) const {
  const double h = size.height();
  const QRectF nut(0, 0, kNutRight, h);
  fillWith(painter, nut, QLinearGradient(0, 0, kNutRight, 0),
           {{0.0, 0xFFA9997B}, {0.16, 0xFFE6DABF}, {0.5, 0xFFF5EDDA}, {0.84, 0xFFD9CBAE},
            {1.0, 0xFF9C8C6E}});
  fillWith(painter, nut, QLinearGradient(0, 0, 0, h),
           {{0.0, 0x40000000}, {0.25, 0x00000000}, {0.7, 0x00000000}, {1.0, 0x4D000000}});
  fillWith(painter, QRectF(kNutRight, 0, 16, h), QLinearGradient(kNutRight, 0, kNutRight + 16, 0),
           {{0.0, 0x80000000}, {1.0, 0x00000000}});

  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const TextShadow shadow{withOpacity(0xFFFFFFFF, 0.6), QPointF(0, 1), 0};
  const auto names = stringNames(metrics_.instrument);
  for (int n = 1; n <= metrics_.stringCount(); ++n) {
    const double y = metrics_.stringY(n);
    const double g = metrics_.stringThickness(n);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x8C3B3023));
    painter.drawRoundedRect(QRectF(QPointF(44, y - g / 2 - 1.5), QPointF(55, y + g / 2 + 1.5)), 2, 2);
    const StageText name(QString::fromUtf8(names[n - 1].data(), static_cast<int>(names[n - 1].size())),
                         0xFF3B3023, 15, QStringLiteral("Instrument Sans"), 700, false,
                         std::span(&shadow, 1), ratio);
    name.draw(painter, QPointF((44 - name.width()) / 2, y - name.height() / 2));
  }
}

}  // namespace kestrum
