/*
 * Prepares the brushes and pens for one theme and disc radius, then turns them into pre-rendered
 * sprites on request. A lookup searches its map by key and, on a miss, builds the paint functions
 * and hands them to the sprite code for rendering. Plain texts and fret numbers share the same
 * line layout. Entries are not erased here and unordered_map does not move them, so returned
 * references last as long as the ink. The const lookups write to these maps, so calls on one ink
 * must not overlap between threads.
 */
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

#include "app/theme/colors.h"

namespace kestrum {

QRgb markColor(ScoreMark mark) {
  switch (mark) {
    case ScoreMark::hit:
      return colors::kGood;
    case ScoreMark::miss:
      return colors::kBad;
    // Early and late leave the switch and share the final return.
    case ScoreMark::early:
    case ScoreMark::late:
      break;
  }
  return colors::kAccent;
}

namespace {

// The fold runs left to right and multiplies before each xor, so the order of the values counts. A
// collision costs only time, because the maps still compare whole keys.
template <class... Values>
std::size_t combined(const Values&... values) {
  std::size_t seed = 0;
  ((seed = seed * 1000003u ^ std::hash<Values>{}(values)), ...);
  return seed;
}

// One line of text whose line box is exactly `size` high: ascent and descent shrink in proportion.
struct TextLine {
  QString text;
  QFont font;
  double width = 0;
  double height = 0;
  double baseline = 0;
  QRectF ink;  // where glyphs may reach, from the line box's top-left

  TextLine(const QString& line, double size, const QString& family, int weight, bool italic)
      : text(line), font(family) {
    // Qt needs a positive whole pixel size, whereas the line box keeps the exact one: 14.6 gives a
    // 15 px font in a box 14.6 high.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    // Hinting would fit glyphs to whole pixels, which works against drawing them at quarter-pixel
    // offsets.
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF metrics(font);
    width = metrics.horizontalAdvance(text);
    height = size;
    // With a size of 16, an ascent of 18 and a descent of 6, the baseline is 12 below the top.
    baseline = size * metrics.ascent() / (metrics.ascent() + metrics.descent());
    // The metrics measure from the baseline, hence the shift. The union keeps glyphs that hang out
    // of the line box, and 2 px are added on each side.
    ink = metrics.boundingRect(text)
              .translated(0, baseline)
              .united(QRectF(0, 0, width, height))
              .adjusted(-2, -2, 2, 2);
  }

  // The shadows, then the line, with the line box's top-left at topLeft in a space scaled by scale.
  std::vector<SpriteLayer> layers(QRgb color, std::span<const TextShadow> shadows, QPointF topLeft,
                                  double scale, QRectF& bounds) const {
    // Copies the whole line, because the paint functions are kept by the sprite and run after this
    // object is gone.
    auto layer = [scale, topLeft, line = *this](QRgb textColor, QPointF offset) {
      return [=](QPainter& painter) {
        painter.scale(scale, scale);
        painter.setFont(line.font);
        painter.setPen(QColor::fromRgba(textColor));
        painter.drawText(topLeft + offset + QPointF(0, line.baseline), line.text);
      };
    };
    const QRectF placed = ink.translated(topLeft);
    // An output, overwritten here and given in scaled pixels. It leaves out the room a blur needs.
    bounds = QRectF(placed.topLeft() * scale, placed.size() * scale);
    std::vector<SpriteLayer> out;
    for (const TextShadow& shadow : shadows) {
      // The painter's scale already enlarges the offset, but the blur is applied to the rendered
      // layer, so its sigma has to be scaled here.
      out.push_back({layer(shadow.color, shadow.offset), sigmaForBlurRadius(shadow.blurRadius) * scale});
      const QRectF moved = placed.translated(shadow.offset);
      bounds |= QRectF(moved.topLeft() * scale, moved.size() * scale);
    }
    out.push_back({layer(color, {0, 0}), 0});
    return out;
  }
};

}  // namespace

StageText::StageText(const QString& text, QRgb color, double size, const QString& family,
                     int weight, bool italic, std::span<const TextShadow> shadows,
                     double pixelRatio) {
  const TextLine line(text, size, family, weight, italic);
  width_ = line.width;
  height_ = line.height;
  QRectF bounds;
  // With the line box at the origin and a scale of 1, the anchor passed to draw is the box's
  // top-left corner. The shadows are copied into the layers, so the caller's span need not outlive
  // this call.
  auto layers = line.layers(color, shadows, {0, 0}, 1, bounds);
  sprite_ = std::make_unique<PhasedSprite>(bounds, std::move(layers), pixelRatio);
}

StageInk::StageInk(NeckTheme theme, double radius, double pixelRatio)
    : theme_(std::move(theme)), radius_(radius), pixelRatio_(pixelRatio) {
  const double r = radius;
  for (std::size_t i = 0; i < fingerColors.size(); ++i) {
    const QRgb c = fingerColors[i];
    // The highlight sits up and to the left, 0.57 r from the centre. The far side of the disc is
    // thus 1.57 r away, just inside the gradient's 1.7 r.
    QRadialGradient glass(QPointF(-0.35 * r, -0.45 * r), 1.7 * r);
    glass.setStops(gradientStops({{0.0, shade(c, 0.32)}, {0.42, c}, {1.0, shade(c, -0.38)}}));
    glass_[i] = QBrush(glass);
    rim_[i] = QPen(QColor::fromRgba(shade(c, -0.5)), 1.2);
  }

  // Even darkness up to 0.725 r, then fading to nothing at 1.45 r, the radius partLayers fills.
  // The two must change together, or the shadow gets a hard edge.
  QRadialGradient shadow(QPointF(0, 0.3 * r), 1.45 * r);
  shadow.setStops(gradientStops({{0.5, 0x8C000000}, {1.0, 0x00000000}}));
  shadow_ = QBrush(shadow);

  // Spans the height of the gloss ellipse in partLayers, from -0.92 r to -0.02 r.
  QLinearGradient gloss(QPointF(0, -0.92 * r), QPointF(0, -0.02 * r));
  gloss.setStops(gradientStops({{0.0, 0x99FFFFFF}, {1.0, 0x00FFFFFF}}));
  gloss_ = QBrush(gloss);

  QRadialGradient glow(QPointF(0, 0.55 * r), 0.7 * r);
  glow.setStops(gradientStops({{0.0, 0x38FFFFFF}, {1.0, 0x00FFFFFF}}));
  glow_ = QBrush(glow);

  const bool light = isLightWood(theme_.wood);
  // Light and dark wood are shaded in opposite directions, here and at the lower end of the ring.
  openFill_ = QBrush(QColor::fromRgba(shade(theme_.wood, light ? 0.12 : -0.28)));
  QLinearGradient ring(QPointF(0, -r), QPointF(0, r));
  ring.setStops(
      gradientStops({{0.0, theme_.marking}, {1.0, shade(theme_.marking, light ? 0.25 : -0.3)}}));
  openRing_ = QPen(QBrush(ring), 2.4);
}

std::size_t StageInk::KeyHash::operator()(const TextKey& key) const {
  return combined(qHash(key.text), key.color, key.size, qHash(key.family), key.weight, key.italic,
                  key.shadowCount);
}

std::size_t StageInk::KeyHash::operator()(const PartKey& key) const {
  return combined(static_cast<int>(key.part), key.scale, key.color, key.variant);
}

// Lengths and widths match exactly, so 100 and 100.01 are kept as two lines.
std::size_t StageInk::KeyHash::operator()(const LineKey& key) const {
  return combined(key.length, key.width, key.color, key.sigma);
}

const StageText& StageInk::text(const QString& text, QRgb color, double size,
                                const QString& family, int weight, bool italic,
                                std::span<const TextShadow> shadows) const {
  TextKey key{text, color, size, family, weight, italic, static_cast<int>(shadows.size())};
  auto found = texts_.find(key);
  if (found == texts_.end()) {
    // The text is laid out from the parameters, not from the key, which may already have been
    // moved into the map.
    found = texts_
                .try_emplace(std::move(key), text, color, size, family, weight, italic, shadows,
                             pixelRatio_)
                .first;
  }
  return found->second;
}

// Returns paint functions that hold copies of what they need and no pointer to the ink, since the
// sprite keeps them. Parts that scale the painter grow in every measure, pen widths included.
// Halo, rings and slash scale only their radius or reach: at scale 1.5 the rim's 1.2 px pen
// becomes 1.8, while the ring's stays 2.6. Tails and barres ignore the scale.
std::vector<SpriteLayer> StageInk::partLayers(NotePart part, double s, QRgb color,
                                              int variant) const {
  const double r = radius_;
  // The finger is recovered from its colour. A colour not in the table gives 4, which the uses
  // below cap to the last slot.
  const auto finger = static_cast<std::size_t>(
      std::find(fingerColors.begin(), fingerColors.end(), color) - fingerColors.begin());
  auto filled = [s](QBrush brush, QPointF centre, double radius) {
    return [=](QPainter& p) {
      p.scale(s, s);
      p.setPen(Qt::NoPen);
      p.setBrush(brush);
      p.drawEllipse(centre, radius, radius);
    };
  };
  auto stroked = [s](QPen pen, double radius) {
    return [=](QPainter& p) {
      p.scale(s, s);
      p.setBrush(Qt::NoBrush);
      p.setPen(pen);
      p.drawEllipse(QPointF(0, 0), radius, radius);
    };
  };
  auto ring = [](QRgb c, double radius, double width) {
    return [=](QPainter& p) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(c), width));
      p.drawEllipse(QPointF(0, 0), radius, radius);
    };
  };
  switch (part) {
    case NotePart::shadow:
      return {{filled(shadow_, QPointF(0, 0.3 * r), 1.45 * r)}};
    case NotePart::glass:
      return {{filled(glass_[std::min<std::size_t>(finger, 3)], {0, 0}, r)}};
    case NotePart::glow:
      return {{filled(glow_, {0, 0}, r)}};
    case NotePart::rim:
      // Pulled in by half the pen's width, so the outer edge of the stroke lies on the disc's
      // edge; the open ring does the same with 1.2.
      return {{stroked(rim_[std::min<std::size_t>(finger, 3)], r - 0.6)}};
    case NotePart::openFill:
      return {{filled(openFill_, {0, 0}, r)}};
    case NotePart::openRing:
      return {{stroked(openRing_, r - 1.2)}};
    case NotePart::gloss:
      return {{[s, r, brush = gloss_](QPainter& p) {
        p.scale(s, s);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawEllipse(QRectF(QPointF(-0.7 * r, -0.92 * r), QPointF(0.7 * r, -0.02 * r)));
      }}};
    case NotePart::fret: {
      static const TextShadow kShadow{0x80000000, QPointF(0, 1), 1.5};
      const TextLine line(variant == kDeadNoteFret ? QStringLiteral("X") : QString::number(variant), r, QStringLiteral("Instrument Sans"), 700,
                          false);
      // Only light figures get the shadow; dark ones are drawn plain.
      const bool shadowed = relativeLuminance(color) > 0.5;
      QRectF bounds;
      return line.layers(color,
                         shadowed ? std::span(&kShadow, 1) : std::span<const TextShadow>(),
                         QPointF(-line.width / 2, -line.height / 2), s, bounds);
    }
    case NotePart::halo:
      // Half of the 6 px pen is added to the radius, so the halo begins at the disc's edge: a disc
      // of 20 gets a band from 20 to 26.
      return {{ring(color, r * s + 3, 6)}};
    case NotePart::flash:
      return {{[=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), r * s, r * s);
      }}};
    case NotePart::softRing:
      return {{ring(color, (r + 5) * s, 7)}};
    case NotePart::ring:
      return {{ring(color, (r + 5) * s, 2.6)}};
    case NotePart::slash:
      return {{[=](QPainter& p) {
        const QPointF reach(0.5 * r * s, 0.5 * r * s);
        p.setPen(QPen(QColor::fromRgba(color), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(-reach, reach);
      }}};
    case NotePart::tailShadow:
    case NotePart::tailBar:
    case NotePart::tailLine: {
      // A radius of 20 gives a bar 8.8 high; at 12 the result would be 5.28, so the minimum of 6
      // applies.
      const double h = std::max(0.44 * r, 6.0);
      const double length = variant / 4.0;
      // Starts at the disc's centre and stops 4 px short of the full length: a variant of 200
      // means 50 px, so the bar ends at 46.
      const QRectF bar(QPointF(0, -h / 2), QPointF(length - 4, h / 2));
      if (part == NotePart::tailLine) {
        return {{[=](QPainter& p) {
          p.setPen(QPen(QColor::fromRgba(withOpacity(0xFFFFFFFF, 0.38)), 1, Qt::SolidLine,
                        Qt::FlatCap));
          // From the disc's edge to where the bar's rounded end begins, 1.2 px below its top.
          p.drawLine(QPointF(r, -h / 2 + 1.2), QPointF(length - 4 - h / 2, -h / 2 + 1.2));
        }}};
      }
      const bool shadow = part == NotePart::tailShadow;
      const QRgb fill = shadow ? withOpacity(0xFF000000, 0.25) : withOpacity(color, 0.62);
      return {{[=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(fill));
        p.drawRoundedRect(bar.translated(0, shadow ? 2 : 0), h / 2, h / 2);
      }}};
    }
    case NotePart::barreFill:
    case NotePart::barreEdge: {
      // Encloses the discs of the first and last string with 6 px to spare at the sides and 5
      // above and below. A radius of 20 and a variant of 480 give a box from (-26, -25) to (26,
      // 145).
      const QRectF box(QPointF(-r - 6, -r - 5), QPointF(r + 6, variant / 4.0 + r + 5));
      const bool edge = part == NotePart::barreEdge;
      return {{[=](QPainter& p) {
        // Barres take the index finger's colour whatever colour was asked for.
        const QRgb blue = fingerColors[fingerSlot(FrettingFinger::indexFinger)];
        p.setPen(edge ? QPen(QColor::fromRgba(withOpacity(blue, 0.9)), 2) : QPen(Qt::NoPen));
        p.setBrush(edge ? QBrush(Qt::NoBrush) : QBrush(QColor::fromRgba(withOpacity(blue, 0.16))));
        p.drawRoundedRect(box, r + 6, r + 6);
      }}};
    }
  }
  return {};
}

const PhasedSprite& StageInk::part(NotePart part, double scale, QRgb color, int variant) const {
  // Rounding the scale limits how many images an animation creates: 1.003 becomes 201, and the
  // part is drawn at 1.005 for each request in that step.
  PartKey key{part, static_cast<int>(std::lround(scale * 200)), color, variant};
  auto found = parts_.find(key);
  if (found == parts_.end()) {
    const double s = key.scale / 200.0;
    // Twice the scaled radius covers the shadow, which reaches 1.75 r downwards; the 10 px leave
    // room for pens of fixed width.
    const double reach = 2 * radius_ * s + 10;
    // Tails and barres reach `variant` quarter pixels to the right or down.
    const double length = variant / 4.0;
    // The square grows right and down for tails and barres alike. A fret number also passes
    // through variant, but changes the size by only a few pixels: 12 adds 3.
    found = parts_
                .try_emplace(key, QRectF(-reach, -reach, 2 * reach + length, 2 * reach + length),
                             partLayers(part, s, color, variant), pixelRatio_)
                .first;
  }
  return found->second;
}

const Sprite& StageInk::softLine(double length, double width, QRgb color, double sigma) const {
  LineKey key{length, width, color, sigma};
  auto found = lines_.find(key);
  if (found == lines_.end()) {
    // A full line width of margin on each side, twice what the pen and its round caps need;
    // blurredSprite adds the room for the blur.
    const QRectF bounds(-width, -width, 2 * width, length + 2 * width);
    // Capturing by reference works because the sprite is painted before this call returns, unlike
    // the layers of a PhasedSprite.
    Sprite line = blurredSprite(bounds, sigma, pixelRatio_, [&](QPainter& p) {
      p.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(0, 0), QPointF(0, length));
    });
    found = lines_.emplace(key, std::move(line)).first;
  }
  return found->second;
}

}  // namespace kestrum
