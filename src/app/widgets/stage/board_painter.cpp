/*
 * Renders the board into an off-screen layer and copies it to the target in one piece. The grain
 * is first worked out as plain data from a generator seeded by the theme's name, then painted
 * between the wood and the light, so the shading falls on it. The nut goes on last and covers the
 * grain on the left. The rounded corners are erased from the finished layer, and a thin border is
 * stroked over the copy.
 */
#include "app/widgets/stage/board_painter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/widgets/stage/stage_ink.h"
#include "core/music/tuning.h"

namespace kestrum {

namespace {

// Right edge of the nut in logical pixels; its gradients, the shadow beside it and the centring of
// the capo text are measured from here.
constexpr double kNutRight = 54;
// Distance between the sampled points of a grain line. The shortest wave is 240 px long, so it
// still gets more than six points.
constexpr double kGrainStepPx = 36;

// The gradient comes by value so that the stops can be set on a temporary. Slicing a linear or
// radial gradient to QGradient loses nothing, since Qt keeps their data in the base class.
void fillWith(QPainter& painter, const QRectF& area, QGradient gradient,
              std::initializer_list<std::pair<double, QRgb>> stops) {
  gradient.setStops(gradientStops(stops));
  painter.fillRect(area, QBrush(gradient));
}

// One stroke of grain: a wavy line across the board or a short pore (round caps).
struct GrainStroke {
  QPolygonF points;
  QRgb color;
  double width;
};

// Lines hold two or more points and are filled piece by piece; pores hold exactly two and are
// stroked over the lines.
struct Grain {
  std::vector<GrainStroke> lines;
  std::vector<GrainStroke> pores;
};

GrainStroke grainLine(GrainRandom& rand, QSizeF size, QRgb color, double width) {
  // Separate declarators are evaluated left to right, which fixes the order of the draws; as
  // arguments of one call their order would be unspecified.
  const double a = rand.next(), b = rand.next(), c = rand.next(), d = rand.next(),
               e = rand.next();
  const double w = size.width();
  constexpr double kTau = 2 * std::numbers::pi;
  GrainStroke line{{}, color, width};
  // Runs one step past the width so the last point lies beyond the right edge: a width of 100
  // gives 0, 36, 72 and 108. It also guarantees the two points fillGrainLine needs.
  for (double x = 0; x <= w + kGrainStepPx; x += kGrainStepPx) {
    // a sets the height at the left edge, e the slope (0.9 sinks 4 px across the board), c a
    // wavelength of 240 to 960 px, d the phase and b a swing of 0.6 to 3.2 px.
    line.points << QPointF(x, (x / w) * (e - 0.5) * 10 + a * size.height() +
                                  std::sin(kTau * x / (720 * c + 240) + kTau * d) * (2.6 * b + 0.6));
  }
  return line;
}

// Every random draw in its fixed order, so a theme always shows the same grain.
Grain grainOf(const NeckTheme& theme, QSizeF size) {
  GrainRandom rand(grainSeed(theme.name));
  const double s = theme.grainStrength;
  Grain grain;
  for (int i = 0; i < 7; ++i) {
    const QRgb color = withOpacity(theme.grain, 0.05 * s);
    // The width is drawn ahead of the five numbers grainLine takes. Reordering or adding a draw
    // changes everything generated after it.
    const double width = 10 + 26 * rand.next();
    grain.lines.push_back(grainLine(rand, size, color, width));
  }
  // One fibre for each 1.6 px of height: a board 320 high gets 200.
  const int fibres = static_cast<int>(std::lround(size.height() / 1.6));
  for (int i = 0; i < fibres; ++i) {
    const double u = rand.next();
    const double v = rand.next();
    const QRgb base = u >= 0.72 ? shade(theme.wood, 0.45) : theme.grain;
    // Squaring v favours faint fibres: before the strength, 0.5 gives an opacity of 0.07, while
    // values near 1 approach 0.19.
    const QRgb color = withOpacity(base, (0.03 + 0.16 * v * v) * s);
    const double width = 0.5 + 1.2 * rand.next();
    grain.lines.push_back(grainLine(rand, size, color, width));
  }
  // The bound is fractional, so the count rounds up: a strength of 0.5 gives 130 pores, 0.01 gives
  // 3 and 0 none.
  for (int i = 0; i < 260 * s; ++i) {
    const double x = rand.next() * size.width();
    const double y = rand.next() * size.height();
    const QRgb color = withOpacity(theme.grain, (0.08 + 0.2 * rand.next()) * s);
    const double length = 4 + 16 * rand.next();
    grain.pores.push_back({QPolygonF({QPointF(x, y), QPointF(x + length, y)}), color, 0.8});
  }
  return grain;
}

// A polyline stroked with flat ends, cut into one quadrilateral per segment along the bisectors
// of its corners, so the pieces meet edge to edge (a mitred join, within 1/50 px of a round one
// at the grain's gentle bends). Each piece is filled on its own: the raster engine's cost for one
// long anti-aliased path grows with the square of its length, and a grain line crosses the board.
void fillGrainLine(QPainter& painter, const QPolygonF& points, double width) {
  const double half = width / 2;
  auto normal = [](QPointF from, QPointF to) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Coinciding points have no direction; a fixed normal avoids dividing by zero.
    return length > 0 ? QPointF(-d.y() / length, d.x() / length) : QPointF(0, 1);
  };
  // The offset of a corner: along the bisector, long enough to keep the stroke's width.
  auto corner = [&](qsizetype i) {
    if (i == 0) return normal(points[0], points[1]) * half;
    if (i == points.size() - 1) return normal(points[i - 1], points[i]) * half;
    const QPointF a = normal(points[i - 1], points[i]), b = normal(points[i], points[i + 1]);
    const QPointF bisector = (a + b) / 2;
    const double dot = QPointF::dotProduct(bisector, a);
    // At a right-angle bend the dot product is 0.5, so the bisector is doubled and the offset is
    // 1.41 times half the width. A full reversal gives 0 and falls back to the first segment's
    // normal.
    return dot > 0 ? bisector * (half / dot) : a * half;
  };
  QPointF left = corner(0);
  for (qsizetype i = 1; i < points.size(); ++i) {
    const QPointF right = corner(i);
    const QPointF quad[] = {points[i - 1] + left, points[i] + right, points[i] - right,
                            points[i - 1] - left};
    painter.drawConvexPolygon(quad, 4);
    // Passing the same offset on gives neighbouring pieces an identical edge.
    left = right;
  }
}

void paintGrain(QPainter& painter, const Grain& grain) {
  for (const GrainStroke& line : grain.lines) {
    // Without this, a pen left on the painter would outline each piece.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(line.color));
    fillGrainLine(painter, line.points, line.width);
  }
  for (const GrainStroke& pore : grain.pores) {
    painter.setPen(QPen(QColor::fromRgba(pore.color), pore.width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(pore.points.front(), pore.points.back());
  }
}

void paintWood(QPainter& painter, const NeckTheme& theme, QSizeF size) {
  fillWith(painter, QRectF(QPointF(0, 0), size), QLinearGradient(0, 0, 0, size.height()),
           {{0.0, shade(theme.wood, 0.06)}, {0.5, theme.wood}, {1.0, shade(theme.wood, -0.1)}});
}

void paintLight(QPainter& painter, const NeckTheme& theme, const StageMetrics& metrics,
                QSizeF size) {
  const QRectF box(QPointF(0, 0), size);
  const bool light = isLightWood(theme.wood);
  // On light wood the dark fills drop to 60 percent (0.34 becomes 0.204), while the highlight and
  // the lamp get stronger.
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
  // On a 1200 by 400 board the lamp sits 140 px down with a radius of 168. Beyond it the last,
  // fully clear stop continues, so the rest is unchanged.
  fillWith(painter, box,
           QRadialGradient(QPointF(metrics.playheadX(), 0.35 * h), 0.42 * std::min(size.width(), h)),
           {{0.0, withOpacity(kLamp, light ? 0.16 : 0.09)}, {1.0, withOpacity(kLamp, 0)}});
}

void paintNut(QPainter& painter, const StageMetrics& metrics, QSizeF size) {
  const double h = size.height();
  const QRectF nut(0, 0, kNutRight, h);
  fillWith(painter, nut, QLinearGradient(0, 0, kNutRight, 0),
           {{0.0, 0xFFA9997B}, {0.16, 0xFFE6DABF}, {0.5, 0xFFF5EDDA}, {0.84, 0xFFD9CBAE},
            {1.0, 0xFF9C8C6E}});
  fillWith(painter, nut, QLinearGradient(0, 0, 0, h),
           {{0.0, 0x40000000}, {0.25, 0x00000000}, {0.7, 0x00000000}, {1.0, 0x4D000000}});
  // The nut's shadow on the fretboard: half black at its edge, gone 16 px further right.
  fillWith(painter, QRectF(kNutRight, 0, 16, h), QLinearGradient(kNutRight, 0, kNutRight + 16, 0),
           {{0.0, 0x80000000}, {1.0, 0x00000000}});

  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const TextShadow shadow{withOpacity(0xFFFFFFFF, 0.6), QPointF(0, 1), 0};
  const std::vector<std::string> names = stringLabels(metrics.openStrings());
  for (int n = 1; n <= metrics.stringCount(); ++n) {
    const double y = metrics.stringY(n);
    const double g = metrics.stringThickness(n);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x8C3B3023));
    // The slot is 3 px taller than its string and ends 1 px past the nut.
    painter.drawRoundedRect(QRectF(QPointF(44, y - g / 2 - 1.5), QPointF(55, y + g / 2 + 1.5)), 2,
                            2);
    // Strings count from 1 and the names from 0, so there must be a name for each string.
    const StageText label(QString::fromStdString(names[static_cast<std::size_t>(n - 1)]),
                          0xFF3B3023, 15, QStringLiteral("Instrument Sans"), 700, false,
                          std::span(&shadow, 1), ratio);
    // Centred in the 44 px left of the slot: a label 20 wide starts at 12.
    label.draw(painter, QPointF((44 - label.width()) / 2, y - label.height() / 2));
  }
  // Frets are written from the capo, so the nut says where it sits.
  if (metrics.capo > 0) {
    const StageText capo(QStringLiteral("Capo %1").arg(metrics.capo), 0xFF3B3023, 11,
                         QStringLiteral("Instrument Sans"), 700, false, std::span(&shadow, 1), ratio);
    capo.draw(painter, QPointF((kNutRight - capo.width()) / 2, metrics.topStringY() - 37));
  }
}

}  // namespace

// Computed unsigned, where overflow wraps by definition; signed overflow would be undefined. "A"
// gives 14 * 31 + 65 = 499. Reading unsigned char keeps codes above 127 positive on every
// platform.
std::int64_t grainSeed(std::string_view themeName) {
  std::uint64_t seed = 14;
  for (unsigned char code : themeName) seed = seed * 31u + code;
  return static_cast<std::int64_t>(seed);
}

BoardPainter::BoardPainter(NeckTheme theme, StageMetrics metrics)
    : theme_(std::move(theme)), metrics_(metrics) {}

// Themes are told apart by name alone, so themes that share a name must look the same.
bool BoardPainter::shouldRepaint(const BoardPainter& previous) const {
  return theme_.name != previous.theme_.name || !(metrics_ == previous.metrics_);
}

void BoardPainter::paint(QPainter& painter, QSizeF size) const {
  if (size.isEmpty()) return;
  const QRectF box(QPointF(0, 0), size);
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounded up so that a fractional last pixel is covered: 100.5 at a ratio of 1.25 needs 126
  // device pixels.
  QImage layer(qCeil(size.width() * ratio), qCeil(size.height() * ratio),
               QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  // A new QImage holds undefined pixels, and the translucent fills would blend with them.
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the layer is copied below.
    QPainter board(&layer);
    board.setRenderHint(QPainter::Antialiasing);
    paintWood(board, theme_, size);
    paintGrain(board, grainOf(theme_, size));
    paintLight(board, theme_, metrics_, size);
    paintNut(board, metrics_, size);
    // Qt clips without anti-aliasing, so the rounded corners are cut from the finished layer.
    QPainterPath corners;
    // Under the path's default odd-even rule the two shapes leave only the four corner slivers to
    // fill, and DestinationOut erases what the opaque black covers.
    corners.addRect(box);
    corners.addRoundedRect(box, kStageCorner, kStageCorner);
    board.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    board.fillPath(corners, Qt::black);
  }
  painter.save();
  painter.drawImage(QPointF(0, 0), layer);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0x1AFFFFFF), 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half a pixel so the 1 px border lies wholly inside the box; the radius shrinks by the
  // same amount to keep the curves concentric.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kStageCorner - 0.5, kStageCorner - 0.5);
  painter.restore();
}

}  // namespace kestrum
