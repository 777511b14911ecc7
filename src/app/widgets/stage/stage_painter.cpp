/*
 * Paints the moving layer of the stage for one frame of a PracticeRun. The constructor prepares
 * what depends on metrics and theme alone: gradients in stage coordinates and the vertical extent
 * the layer can reach. paint() then stores the size, lists the laps in view, collects the moments
 * on screen into seen_ and runs the painting steps from back to front. Those steps turn song time
 * into x with the same linear rule, so bars, notes and effects scroll together. String pictures
 * and technique marks are kept between frames and remade when what they were built for changes.
 */
#include "app/widgets/stage/stage_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/theme/colors.h"

namespace kestrum {

namespace {

// Strings start at this x and paint() clips away everything to the left of it, so edgeFade has to
// bring a disc to nothing before it gets here.
constexpr double kNoteLeft = 50;
// Below a quarter pixel of swing a ringing string no longer shows its motion: it is drawn at rest.
constexpr double kStillSwingPx = 0.25;
constexpr double kPi = std::numbers::pi;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
const QString kSans = QStringLiteral("Instrument Sans");
const QString kSerif = QStringLiteral("Instrument Serif");

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Rounds an opacity to steps of 1/8, so a fading text is asked of ink_ in at most nine colours
// instead of a new one each frame: 0.42 gives 3.36, then 3, then 0.375.
double eighths(double v) { return std::round(8 * v) / 8; }

QColor colorAt(QRgb color, double opacity) { return QColor::fromRgba(withOpacity(color, opacity)); }

QPen roundPen(QRgb color, double opacity, double width) {
  return QPen(colorAt(color, opacity), width, Qt::SolidLine, Qt::RoundCap);
}

QRgb stringColor(bool wound) { return wound ? 0xFFC4BBA6 : 0xFFD9DCE0; }

void circle(QPainter& p, QPointF centre, double radius) {
  p.drawEllipse(centre, radius, radius);
}

}  // namespace

// The thresholds are tested from the highest down, so the first match is the right one: a streak
// of 30 fails 50, passes 25 and gives 0.66. The result warms the on-time band and the playhead in
// steps, not gradually.
double streakWarmth(int streak) {
  if (streak >= 50) return 1;
  if (streak >= 25) return 0.66;
  if (streak >= 10) return 0.33;
  return 0;
}

// Opacity of a note near the left end. At radius 16 it is 0 up to x = 70, where the disc's left
// edge stands at 54, just short of the clip at kNoteLeft, and reaches 1 at x = 126.
double edgeFade(double x, double radius) { return clamp01((x - 54 - radius) / 56); }

StagePainter::StagePainter(const PracticeRun& run, StageMetrics metrics, NeckTheme theme,
                           std::shared_ptr<const StageInk> ink)
    : run_(&run),
      metrics_(metrics),
      theme_(std::move(theme)),
      ink_(std::move(ink)),
      lightWood_(isLightWood(theme_.wood)) {
  // One dark stripe every 2.5 pixels along x. The repeat spread carries it over the full length of
  // a wound string when _strokeString uses this brush for a pen.
  QLinearGradient windings(0, 0, 2.5, 0);
  windings.setSpread(QGradient::RepeatSpread);
  windings.setStops(gradientStops({{0.0, 0x00000000}, {0.5, 0x38000000}, {1.0, 0x00000000}}));
  windings_ = QBrush(windings);

  // Chord name pills all sit on one row; their gradient never moves.
  const double r = metrics_.noteRadius();
  // _paintChordNames computes the same row centre; change both together, or the gradient no longer
  // lines up with the pills. It spans 25 pixels, and a taller pill just continues in the end
  // colours.
  const double yc = metrics_.topStringY() - r - 20;
  const double half = (15.0 + 10) / 2;
  QLinearGradient pill(0, yc - half, 0, yc + half);
  pill.setStops(gradientStops({{0.0, colors::kLightAccent}, {1.0, colors::kAccent}}));
  pill_ = QBrush(pill);

  // The 24 pixels beyond the outer strings match the line drawn in _paintPlayhead, so the
  // gradient's end colours fall on the ends of that line.
  const double top = metrics_.topStringY() - 24;
  const double bottom = metrics_.bottomStringY() + 24;
  QLinearGradient core(0, top, 0, bottom);
  const QRgb ends = lightWood_ ? colors::kAccent : colors::kLightAccent;
  const QRgb middle = lightWood_ ? 0xFFB07E2C : colors::kAccent;
  core.setStops(gradientStops({{0.0, ends}, {0.5, middle}, {1.0, ends}}));
  playheadCore_ = QBrush(core);
  // A hit's ring grows to 2.9 r + 7 and its sparks to 2.75 r + 9; "early" and its shadow rise to
  // r + 60 over the top string; bar numbers end 31 below the bottom one. A few pixels to spare.
  movingTop_ = metrics_.topStringY() - std::max(3 * r + 12, r + 64);
  // With r = 16 this leaves max(60, 80) = 80 pixels above the top string and max(60, 36) = 60
  // below the bottom one, before technique marks widen it.
  movingBottom_ = metrics_.bottomStringY() + std::max(3 * r + 12, 36.0);
  const TechniqueMarks& marks = techniques();
  // Goes through the whole song and not just what is in view, so the extent holds for every
  // position. Sprite bounds are relative to the string, hence the shift by stringY.
  for (std::size_t i = 0; i < run_->timeline().moments().size(); ++i) {
    for (const TechniqueMarks::Mark& mark : marks.of(i)) {
      const QRectF box = mark.sprite->bounds().translated(0, metrics_.stringY(mark.string));
      movingTop_ = std::min(movingTop_, box.top() - 2);
      movingBottom_ = std::max(movingBottom_, box.bottom() + 2);
    }
  }
}

// Builds the marks on first use and again when the run has a different timeline; otherwise the
// same set is handed out. The constructor already calls this, so ink_, metrics_ and theme_ must be
// initialised by then. A rebuild replaces the set, so don't keep the reference across one.
const TechniqueMarks& StagePainter::techniques() const {
  if (!techniques_ || techniques_->timeline() != run_->timelinePtr()) {
    techniques_ = std::make_shared<const TechniqueMarks>(run_->timelinePtr(), metrics_, theme_,
                                                         ink_->pixelRatio());
  }
  return *techniques_;
}

// Compares what the painter was built from, not how far the run has got: playback moving on within
// the same run does not make this true. Run and ink are compared by address, the theme by its
// name.
bool StagePainter::shouldRepaint(const StagePainter& previous) const {
  return run_ != previous.run_ || !(metrics_ == previous.metrics_) ||
         theme_.name != previous.theme_.name || ink_ != previous.ink_;
}

// The lap still to come has no marks, so its moments count as unjudged even where the same moment
// was already played in this lap.
std::optional<ScoreMark> StagePainter::Seen::mark() const {
  if (!pass->marks) return std::nullopt;
  return pass->marks->get(*moment);
}

QRgb StagePainter::_glowColor() const { return lightWood_ ? 0xFF6E4407 : colors::kLightAccent; }

// Song time to x: at 170 px/s a moment 1000 ms ahead lies 170 pixels right of the playhead. The
// pass's shift moves a whole lap, so one moment can be on screen in several places.
double StagePainter::_xOf(double timeMs, const Pass& pass) const {
  return metrics_.playheadX() +
         (timeMs + pass.shiftMs - run_->positionMs()) * metrics_.scrollSpeed / 1000;
}

// A loop is shown as up to three copies of itself. With a length of 4000 ms on lap 2 the shifts
// are -4000 (lap 1, previous marks), 0 (lap 2) and 4000 (lap 3, no marks yet); on lap 0 there is
// no earlier copy. Keep them in this left-to-right order: _paintChordNames relies on it to find
// overlaps.
StagePainter::Passes StagePainter::_passes() const {
  Passes passes;
  const auto& loop = run_->loop();
  if (!loop) {
    passes.list[passes.count++] = {0, &run_->marks(), 0};
    return passes;
  }
  const double length = loop->lengthMs();
  const int lap = run_->lap();
  if (lap > 0) passes.list[passes.count++] = {-length, &run_->previousMarks(), lap - 1};
  passes.list[passes.count++] = {0, &run_->marks(), lap};
  passes.list[passes.count++] = {length, nullptr, lap + 1};
  return passes;
}

// Solves _xOf for time at both edges of the stage. At width 850, playhead 170, speed 170 and
// radius 16, moments count from 1000 ms before the pass's position to 4188 ms after it; the extra
// 188 ms are one disc diameter, so discs slide in from outside. The left needs no such margin, as
// edgeFade is 0 there.
void StagePainter::_seenIn(const Pass& pass, std::vector<Seen>& out) const {
  const double v = metrics_.scrollSpeed;
  const double px = metrics_.playheadX();
  const double q = run_->positionMs() - pass.shiftMs;
  double from = q - px * 1000 / v;
  double to = q + (size_.width() - px + 2 * metrics_.noteRadius()) * 1000 / v;
  // The loop's end is exclusive: in a loop of 1000..5000 ms a moment at 5000 is left out, because
  // that spot belongs to the start of the next copy.
  if (const auto& loop = run_->loop()) {
    from = std::max(from, static_cast<double>(loop->startMs));
    to = std::min(to, static_cast<double>(loop->endMs - 1));
  }
  const auto& moments = run_->timeline().moments();
  // Moments must be in time order: the walk starts at the first candidate and ends at the first
  // one past the right edge, so its cost depends on what is visible and not on the song's length.
  for (std::size_t i = run_->timeline().lowerBound(from); i < moments.size(); ++i) {
    if (moments[i].timeMs > to) break;
    out.push_back({&moments[i], &pass, _xOf(moments[i].timeMs, pass)});
  }
}

// Rises from 0 to 1 as a moment reaches the playhead and falls back after it. Ahead the window is
// one beat, behind it the judging window scaled by the run's speed. At 120 bpm a moment 125 ms
// ahead has u = 1 - 125 / 500 = 0.75, which the smooth curve turns into 0.84.
double StagePainter::_nearness(double timeMs) const {
  const double d = timeMs - run_->positionMs();
  const double window = d >= 0 ? 60000.0 / run_->timeline().song().bpm : kJudgeWindowMs * run_->speed();
  const double u = clamp01(1 - std::abs(d) / window);
  return u * u * (3 - 2 * u);
}

// Searches from the back, so the latest matching effect wins. The lap must match too, or a moment
// repeated in a loop would replay the animation of another lap. Attack effects are passed over,
// since they carry no judgement. The pointer leads into the run's own list, so use it at once.
const StageEffect* StagePainter::_effectOn(const SongMoment& moment, int lap) const {
  const auto& effects = run_->effects();
  for (auto it = effects.rbegin(); it != effects.rend(); ++it)
    if (it->moment == &moment && it->lap == lap && !it->attack) return &*it;
  return nullptr;
}

// Qt clips without anti-aliasing, and a clip path slows down every fill after it. So the layer is
// clipped to a rectangle, and where it paints into an image the two right-hand corners of the
// rounded box are mended afterwards: a pixel that the box covers by the fraction c becomes
// before + c (after - before), which is what painting through an anti-aliased clip gives.
class StagePainter::Corners {
 public:
  // Has to be built before the layer paints, as it saves the pixels underneath. The left corners
  // need no care: the clip at kNoteLeft lies well beyond their radius. At pixel ratio 2 a corner
  // area is 36 + 1 = 37 pixels high.
  Corners(QImage& image, QSizeF size, std::vector<QImage>& coverage) : image_(image) {
    const double ratio = image.devicePixelRatio();
    const int side = static_cast<int>(std::ceil(kStageCorner * ratio)) + 1;
    const int left = std::max(0, static_cast<int>(std::floor(size.width() * ratio)) - side);
    areas_ = {QRect(left, 0, image.width() - left, side),
              QRect(left, std::max(0, image.height() - side), image.width() - left, side)};
    // The masks live with the caller and outlast the frame; drawing them is skipped while the
    // areas keep their size. The pixels in before_ are copied every time, because what lies
    // beneath may have changed.
    const bool stale = coverage.size() != areas_.size() || coverage[0].size() != areas_[0].size();
    if (stale) coverage.clear();
    for (std::size_t i = 0; i < areas_.size(); ++i) {
      before_[i] = image.copy(areas_[i]);
      if (!stale) continue;
      QImage mask(areas_[i].size(), QImage::Format_ARGB32_Premultiplied);
      mask.fill(Qt::transparent);
      QPainter painter(&mask);
      painter.setRenderHint(QPainter::Antialiasing);
      // Translating before scaling keeps the offset in image pixels while the box below is given
      // in logical ones.
      painter.translate(-QPointF(areas_[i].topLeft()));
      painter.scale(ratio, ratio);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::black);
      painter.drawRoundedRect(QRectF(QPointF(0, 0), size), kStageCorner, kStageCorner);
      // The painter must let go of the mask before the image is moved into the list.
      painter.end();
      coverage.push_back(std::move(mask));
    }
    coverage_ = &coverage;
  }

  // Call once, after the last paint step: a second call would blend the corners again. Rows are
  // read as QRgb, so the image needs 32-bit pixels in that layout.
  void mend() {
    for (std::size_t i = 0; i < areas_.size(); ++i) {
      const QRect& area = areas_[i];
      for (int y = 0; y < area.height(); ++y) {
        auto* after = reinterpret_cast<QRgb*>(image_.scanLine(area.top() + y)) + area.left();
        const auto* before = reinterpret_cast<const QRgb*>(before_[i].constScanLine(y));
        const auto* cover = reinterpret_cast<const QRgb*>((*coverage_)[i].constScanLine(y));
        for (int x = 0; x < area.width(); ++x) {
          const int c = qAlpha(cover[x]);
          if (c == 255) continue;
          // Integer blend by c / 255, with 127 added for rounding. From 40 to 140 at c = 51 it
          // gives 40 + (5100 + 127) / 255 = 60, a fifth of the way; c = 0 brings back the old
          // pixel.
          auto mix = [c](int from, int to) { return from + ((to - from) * c + 127) / 255; };
          const QRgb a = before[x], b = after[x];
          after[x] = qRgba(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)),
                           mix(qBlue(a), qBlue(b)), mix(qAlpha(a), qAlpha(b)));
        }
      }
    }
  }

 private:
  QImage& image_;
  std::array<QRect, 2> areas_;
  std::array<QImage, 2> before_;
  const std::vector<QImage>* coverage_ = nullptr;
};

void StagePainter::paint(QPainter& p, QSizeF size) const {
  // The steps below and _seenIn read the size from here, so it is set before anything else.
  size_ = size;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(QRectF(kNoteLeft, 0, size.width() - kNoteLeft, size.height()));
  auto* image = p.device() && p.device()->devType() == QInternal::Image
                    ? static_cast<QImage*>(p.device())
                    : nullptr;
  // Rotation or shear would move the box's corners away from the upright rectangles that Corners
  // works on, so such painters take the slower clip path.
  const bool plainTransform = p.deviceTransform().type() <= QTransform::TxScale;
  std::optional<Corners> corners;
  if (image && plainTransform) {
    corners.emplace(*image, size, cornerCoverage_);
  } else {
    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(0, 0), size), kStageCorner, kStageCorner);
    p.setClipPath(box, Qt::IntersectClip);
  }

  const Passes passes = _passes();
  // Each entry points into `passes`, a local of this call, so seen_ must not be read once paint()
  // has returned.
  seen_.clear();
  for (const Pass& pass : passes) _seenIn(pass, seen_);

  _paintBars(p, passes);
  _paintOnTimeBand(p);
  _paintStrings(p);
  _paintPlayhead(p);
  _paintLoopEnds(p, passes);
  // Three separate rounds, so that no tail covers the disc of a neighbouring moment and technique
  // marks lie above all discs.
  for (const Seen& seen : seen_) _paintTails(p, seen);
  for (const Seen& seen : seen_) _paintMoment(p, seen);
  for (const Seen& seen : seen_) _paintTechniques(p, seen);
  _paintEffects(p);
  _paintChordNames(p);
  _paintRestHint(p);
  _paintCountIn(p);
  p.restore();
  // Comes after every step, since it blends finished pixels with the ones saved at the start.
  if (corners) corners->mend();
}

void StagePainter::_paintBars(QPainter& p, const Passes& passes) const {
  const double top = metrics_.topStringY();
  const double bottom = metrics_.bottomStringY();
  const QPen shadow(colorAt(kBlack, lightWood_ ? 0.2 : 0.45), 3);
  const QPen line = roundPen(0xFF9A948A, 0.8, 3);
  const QPen highlight = roundPen(0xFFF2EEE6, 0.75, 1);
  const QPen tick = roundPen(theme_.marking, 0.34, 1.6);
  const QRgb numberColor = withOpacity(theme_.marking, 0.62);
  const auto& bars = run_->timeline().song().bars;
  const auto& loop = run_->loop();
  for (const Pass& pass : passes) {
    // Bars are in time order: start at the first one whose end is on screen.
    auto first = std::partition_point(bars.begin(), bars.end(), [&](const SongBar& bar) {
      return _xOf(bar.endMs, pass) < 0;
    });
    for (auto bar = first; bar != bars.end(); ++bar) {
      const double xs = _xOf(bar->startMs, pass);
      if (xs > size_.width()) break;
      // A bar starting exactly at the loop's end is skipped: the next copy's first bar goes there,
      // and two numbers would be drawn over each other. Bars that begin before the loop are
      // dropped as well, even when they reach into it.
      if (loop && (bar->startMs < loop->startMs || bar->startMs > loop->endMs - 1)) continue;
      const double xe = _xOf(bar->endMs, pass);
      p.setPen(shadow);
      p.drawLine(QPointF(xs + 2, top - 14), QPointF(xs + 2, bottom + 14));
      p.setPen(line);
      p.drawLine(QPointF(xs, top - 14), QPointF(xs, bottom + 14));
      p.setPen(highlight);
      p.drawLine(QPointF(xs - 0.8, top - 14), QPointF(xs - 0.8, bottom + 14));
      // Counted from the start of the song, so bars keep their numbers inside a loop.
      const int number = static_cast<int>(bar - bars.begin()) + 1;
      ink_->text(QString::number(number), numberColor, 13, kSans, 600)
          .draw(p, QPointF(xs + 8, bottom + 16));
      p.setPen(tick);
      // Starts at 1 because the bar line itself marks the first beat: a bar of 4 beats 340 pixels
      // wide gets ticks at 85, 170 and 255, a bar of one beat none.
      for (int k = 1; k < bar->beats; ++k) {
        const double x = xs + k * (xe - xs) / bar->beats;
        p.drawLine(QPointF(x, bottom + 18), QPointF(x, bottom + 24));
      }
    }
  }
}

void StagePainter::_paintOnTimeBand(QPainter& p) const {
  const double w = streakWarmth(run_->streak());
  // kOnTimeMs times the speed is a stretch of song time, which the scroll speed turns into pixels.
  // At half speed the band is half as wide.
  const double hw = run_->speed() * kOnTimeMs / 1000 * metrics_.scrollSpeed;
  const double px = metrics_.playheadX();
  const QRectF band(QPointF(px - hw, metrics_.topStringY() - 20),
                    QPointF(px + hw, metrics_.bottomStringY() + 20));
  p.setPen(QPen(colorAt(_glowColor(), 0.26 + 0.12 * w), 1));
  p.setBrush(colorAt(_glowColor(), 0.08 + 0.05 * w));
  p.drawRoundedRect(band, 8, 8);
}

// Lays a string down from back to front: shadow, body, dark underside, highlight, windings. For g
// = 2 the shadow is 3 wide and centred 3.5 below the string, so it ends g + 3 = 5 below; the
// sprite box in _paintStrings must have room for that. Flat caps stop the strokes exactly at the
// string's ends.
void StagePainter::_strokeString(QPainter& p, int n) const {
  const double y = metrics_.stringY(n);
  const double g = metrics_.stringThickness(n);
  const bool wound = metrics_.isWound(n);
  const QRgb c = stringColor(wound);
  auto stroke = [&](QPen pen, double offset) {
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(QPointF(kNoteLeft, y + offset), QPointF(size_.width(), y + offset));
  };
  stroke(QPen(colorAt(kBlack, lightWood_ ? 0.24 : 0.34), g + 1), g / 2 + 2.5);
  stroke(QPen(QColor::fromRgba(c), g), 0);
  stroke(QPen(colorAt(shade(c, -0.5), 0.75), 0.4 * g), 0.26 * g);
  stroke(QPen(QColor::fromRgba(shade(c, 0.7)), std::max(0.3 * g, 0.7)), -0.22 * g);
  if (wound) stroke(QPen(windings_, g), 0);
}

// A ringing string is its picture at rest bent down by `bend` in the middle: the quadratic
// y + 4 bend t (1 - t) at t = (x - x0) / (x1 - x0). Stroking that curve anew every frame costs
// several full-width strokes per string; instead the picture at rest is copied in pieces, one
// for each quarter pixel of height, as fine as sprites are placed anyway. The swing's blur is a
// faint straight line laid down the same way at plus and minus the amplitude.
void StagePainter::_paintStrings(QPainter& p) const {
  const auto& effects = run_->effects();
  p.setBrush(Qt::NoBrush);
  const auto count = static_cast<std::size_t>(metrics_.stringCount());
  restStrings_.resize(count);
  swingStrings_.resize(count);
  const double x0 = kNoteLeft, x1 = size_.width();
  auto bent = [&](const PhasedSprite& sprite, QPointF anchor, double bend) {
    auto quarters = [&](double x) {
      const double t = (x - x0) / (x1 - x0);
      // Height in quarter pixels, hence 16 instead of 4: a bend of 2 gives 16 * 2 * 0.25 = 8
      // quarters, or 2 pixels, in the middle.
      return std::lround(16 * bend * t * (1 - t));
    };
    // The outer pieces reach past the ends, to take the anti-aliased edges along.
    double start = x0 - 4;
    long height = quarters(x0 + 0.5);
    // Columns of equal height are gathered and copied as one piece when the height changes. A bend
    // of 2 climbs through 8 quarters and back, so about 17 copies cover the string, whatever its
    // width.
    for (double x = x0 + 1; x < x1; ++x) {
      const long here = quarters(x + 0.5);
      if (here == height) continue;
      sprite.drawColumns(p, anchor + QPointF(0, height / 4.0), start - x0, x - x0);
      start = x;
      height = here;
    }
    // The loop draws a piece only once the next one begins, so the last is still owed here.
    sprite.drawColumns(p, anchor + QPointF(0, height / 4.0), start - x0, x1 - x0 + 4);
  };
  for (int n = 1; n <= metrics_.stringCount(); ++n) {
    const double g = metrics_.stringThickness(n);
    double amplitude = 0, bend = 0;
    // The latest effect that sounds this string decides its swing and ends the search. Misses are
    // passed over, so an earlier note goes on ringing through them.
    for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
      if (it->mark == ScoreMark::miss) continue;
      const auto& notes = it->moment->notes;
      if (std::none_of(notes.begin(), notes.end(), [n](const TabNote& t) { return t.string == n; }))
        continue;
      const double age = run_->clockMs() - it->bornMs;
      // The swing fades by a factor e every 150 ms while the string goes back and forth once in 68
      // ms. A string 2 thick starts at 3.4 pixels, is at 1.25 after 150 ms and counts as still
      // after about 390.
      amplitude = (0.6 * g + 2.2) * std::exp(-age / 150);
      bend = amplitude * std::cos(2 * kPi * age / 68);
      break;
    }
    const QPointF anchor(x0, metrics_.stringY(n));
    const auto slot = static_cast<std::size_t>(n - 1);
    auto& rest = restStrings_[slot];
    auto& swing = swingStrings_[slot];
    // The width is the key: a resized stage or a new slot gets fresh pictures, and all other
    // frames reuse them.
    if (!rest || rest->bounds().width() != x1 - x0) {
      rest = std::make_unique<PhasedSprite>(
          QRectF(0, -g - 4, x1 - x0, 2 * g + 12),
          std::vector<SpriteLayer>{{[this, n, anchor](QPainter& sprite) {
            // _strokeString draws in stage coordinates; this brings the string to the sprite's own
            // origin.
            sprite.translate(-anchor);
            _strokeString(sprite, n);
          }}},
          ink_->pixelRatio());
      swing = std::make_unique<PhasedSprite>(
          QRectF(0, -g, x1 - x0, 2 * g),
          std::vector<SpriteLayer>{{[c = stringColor(metrics_.isWound(n)), g, length = x1 - x0](QPainter& sprite) {
            QPen pen(colorAt(c, 0.2), g);
            pen.setCapStyle(Qt::FlatCap);
            sprite.setPen(pen);
            sprite.drawLine(QPointF(0, 0), QPointF(length, 0));
          }}},
          ink_->pixelRatio());
    }
    if (amplitude <= kStillSwingPx) {
      rest->draw(p, anchor);
      continue;
    }
    // The blur goes first, so that it lies under the string.
    if (amplitude > 0.3) {
      bent(*swing, anchor, amplitude);
      bent(*swing, anchor, -amplitude);
    }
    bent(*rest, anchor, bend);
  }
}

void StagePainter::_paintPlayhead(QPainter& p) const {
  const double w = streakWarmth(run_->streak());
  const double px = metrics_.playheadX();
  const double top = metrics_.topStringY() - 24;
  const double bottom = metrics_.bottomStringY() + 24;
  const QRgb glow = _glowColor();
  const double pulse = std::sin(2 * kPi * 2.2 * run_->clockMs() / 1000);

  const double half = 30 * w + 26;
  QLinearGradient band(px - half, 0, px + half, 0);
  // The pulse is weighted by the warmth, so without a streak the glow holds steady at 0.2; at full
  // warmth it swings between 0.41 and 0.59.
  const double peak = clamp01((0.3 * w + 0.2) * (1 + 0.18 * w * pulse));
  band.setStops(gradientStops({{0.0, withOpacity(glow, 0)}, {0.5, withOpacity(glow, peak)},
                         {1.0, withOpacity(glow, 0)}}));
  p.fillRect(QRectF(QPointF(px - half, top), QPointF(px + half, bottom)), QBrush(band));

  ink_->softLine(bottom - top, 5, withOpacity(glow, 0.75), 7).draw(p, QPointF(px, top));

  p.setPen(QPen(playheadCore_, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(px, top), QPointF(px, bottom));

  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(lightWood_ ? colors::kAccent : colors::kLightAccent));
  const QPointF down[] = {{px - 6, top}, {px + 6, top}, {px, top + 9}};
  const QPointF up[] = {{px - 6, bottom}, {px + 6, bottom}, {px, bottom - 9}};
  p.drawPolygon(down, 3);
  p.drawPolygon(up, 3);
}

void StagePainter::_paintLoopEnds(QPainter& p, const Passes& passes) const {
  const auto& loop = run_->loop();
  if (!loop) return;
  const double top = metrics_.topStringY();
  const double bottom = metrics_.bottomStringY();
  // Marking the start of each copy is enough, because the end of one lap is the start of the next.
  for (const Pass& pass : passes) {
    const double xl = _xOf(loop->startMs, pass);
    if (xl < 0 || xl > size_.width()) continue;
    p.setPen(QPen(colorAt(colors::kAccent, 0.7), 2));
    p.drawLine(QPointF(xl, top - 26), QPointF(xl, bottom + 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors::kAccent));
    const QPointF flag[] = {{xl, top - 26}, {xl + 9, top - 21}, {xl, top - 16}};
    p.drawPolygon(flag, 3);
  }
}

void StagePainter::_paintTails(QPainter& p, const Seen& seen) const {
  const double r = metrics_.noteRadius();
  const double f = edgeFade(seen.x, r) * (seen.mark() == ScoreMark::miss ? 0.4 : 1);
  if (f <= 0) return;
  for (const TabNote& note : seen.moment->notes) {
    const double len = note.durationMs / 1000.0 * metrics_.scrollSpeed;
    // A tail must reach clearly past its own disc to be drawn: with r = 16 at 170 px/s, notes
    // shorter than about 153 ms get none.
    if (len < r + 10) continue;
    const QPointF start(seen.x, metrics_.stringY(note.string));
    const QRgb color = note.finger ? fingerColors[fingerSlot(*note.finger)] : theme_.marking;
    const double o = f * (note.finger ? 1 : 0.55);
    // The sprite is chosen by length in whole quarter pixels, so notes of nearly equal length
    // share one: 85.1 pixels become 340.
    const int quarters = static_cast<int>(std::lround(len * 4));
    _blit(p, NotePart::tailShadow, start, 1, o, 0, quarters);
    _blit(p, NotePart::tailBar, start, 1, o, color, quarters);
    _blit(p, NotePart::tailLine, start, 1, o, 0, quarters);
  }
}

// Draws a moment's barre, discs and marks. Before judgement it swells and glows as it nears the
// playhead; afterwards its look follows the age of its effect: a miss shrinks and dims, anything
// else pops briefly and settles at normal size.
void StagePainter::_paintMoment(QPainter& p, const Seen& seen) const {
  double f = edgeFade(seen.x, metrics_.noteRadius());
  if (f <= 0) return;
  const SongMoment& moment = *seen.moment;
  const std::optional<ScoreMark> mark = seen.mark();
  double nearness = 0, scale = 1;
  std::optional<double> age;
  if (!mark) {
    nearness = _nearness(moment.timeMs + seen.pass->shiftMs);
    scale = 1 + 0.12 * nearness;
  } else {
    if (const StageEffect* effect = _effectOn(moment, seen.pass->lap))
      age = run_->clockMs() - effect->bornMs;
    if (*mark == ScoreMark::miss) {
      // Without an effect the miss is taken as settled, at 0.42 of its opacity and 0.9 of its
      // size. Halfway, at 110 ms, these are 0.71 and 0.95.
      const double t = age ? clamp01(*age / 220) : 1;
      f *= 1 - 0.58 * t;
      scale = 1 - 0.1 * t;
    } else if (age && *age < 260) {
      // Starts at 1.2 times the size and eases to 1: at 130 ms half the time is left, which gives
      // 1.05.
      const double left = 1 - *age / 260;
      scale = 1 + 0.2 * left * left;
    }
  }

  // A chord's notes that were not heard ringing carry a miss mark beside the moment's own.
  const std::uint32_t silent =
      mark && *mark != ScoreMark::miss && moment.notes.size() > 1
          ? seen.pass->marks->hearingAt(run_->timeline().indexOf(moment)).silent
          : 0u;
  if (moment.barre) _paintBarre(p, *moment.barre, seen.x, f);
  for (std::size_t i = 0; i < moment.notes.size(); ++i) {
    const TabNote& note = moment.notes[i];
    const QPointF centre(seen.x, metrics_.stringY(note.string));
    if (nearness > 0) {
      const QRgb color = note.finger ? fingerColors[fingerSlot(*note.finger)] : theme_.marking;
      _blit(p, NotePart::halo, centre, scale, 0.3 * nearness * f, color);
    }
    _paintDisc(p, note, centre, scale, f);
    if (!mark) continue;
    if (*mark != ScoreMark::miss && age && *age < 180)
      _blit(p, NotePart::flash, centre, scale, 0.7 * (1 - *age / 180));
    // Bit i of `silent` stands for note i, so with a value of 2 the second note gets the miss mark
    // and the others the moment's own. The mask has 32 bits, and the check on i keeps the shift
    // within them.
    _paintMark(p, i < 32 && (silent >> i) & 1u ? ScoreMark::miss : *mark, centre, scale, f);
  }
}

void StagePainter::_paintTechniques(QPainter& p, const Seen& seen) const {
  const auto marks = techniques().of(run_->timeline().indexOf(*seen.moment));
  if (marks.empty()) return;
  const double f = edgeFade(seen.x, metrics_.noteRadius()) * (seen.mark() == ScoreMark::miss ? 0.4 : 1);
  if (f <= 0) return;
  // Set outright and put back to 1, as in _blit, so neither may be called by a step that still
  // counts on an opacity of its own.
  p.setOpacity(f);
  for (const TechniqueMarks::Mark& mark : marks)
    mark.sprite->draw(p, QPointF(seen.x, metrics_.stringY(mark.string)));
  p.setOpacity(1);
}

void StagePainter::_blit(QPainter& p, NotePart part, QPointF centre, double scale,
                         double opacity, QRgb color, int variant) const {
  if (opacity <= 0) return;
  p.setOpacity(opacity);
  ink_->part(part, scale, color, variant).draw(p, centre);
  p.setOpacity(1);
}

void StagePainter::_paintDisc(QPainter& p, const TabNote& note, QPointF centre, double scale,
                              double fade) const {
  _blit(p, NotePart::shadow, centre, scale, fade);
  QRgb textColor;
  if (!note.finger) {
    _blit(p, NotePart::openFill, centre, scale, fade);
    _blit(p, NotePart::openRing, centre, scale, fade);
    textColor = theme_.marking;
  } else {
    const QRgb color = fingerColors[fingerSlot(*note.finger)];
    _blit(p, NotePart::glass, centre, scale, fade, color);
    _blit(p, NotePart::glow, centre, scale, fade);
    _blit(p, NotePart::rim, centre, scale, fade, color);
    textColor = fingerTextColors[fingerSlot(*note.finger)];
  }
  _blit(p, NotePart::gloss, centre, scale, fade * (note.finger ? 1 : 0.45));
  // The number fades through its colour and not the painter's opacity. A disc at very low opacity
  // can therefore lose its number first: below 1/16 it rounds to 0.
  const double q = eighths(fade);
  const int written = note.techniques.has(Technique::dead) ? kDeadNoteFret : note.fret;
  if (q > 0) _blit(p, NotePart::fret, centre, scale, 1, withOpacity(textColor, q), written);
}

void StagePainter::_paintBarre(QPainter& p, const IndexBarre& barre, double x,
                               double fade) const {
  const double top = metrics_.stringY(barre.firstString);
  // From the first to the last string of the barre in quarter pixels: six strings 44 apart span
  // 220 pixels, or 880. firstString must be the upper one, or the span turns negative.
  const int span = static_cast<int>(std::lround((metrics_.stringY(barre.lastString) - top) * 4));
  _blit(p, NotePart::barreFill, QPointF(x, top), 1, fade, 0, span);
  _blit(p, NotePart::barreEdge, QPointF(x, top), 1, fade, 0, span);
}

void StagePainter::_paintMark(QPainter& p, ScoreMark mark, QPointF centre, double scale,
                              double fade) const {
  const QRgb color = markColor(mark);
  _blit(p, NotePart::softRing, centre, scale, 0.2 * fade, color);
  _blit(p, NotePart::ring, centre, scale, clamp01(fade), color);
  if (mark == ScoreMark::miss) _blit(p, NotePart::slash, centre, scale, clamp01(fade), color);
}

void StagePainter::_paintEffects(QPainter& p) const {
  const auto& loop = run_->loop();
  // Zero without a loop, which cancels the lap term in x below.
  const double loopLength = loop ? loop->lengthMs() : 0;
  const double r = metrics_.noteRadius();
  for (const StageEffect& effect : run_->effects()) {
    if (effect.mark == ScoreMark::miss) continue;
    const SongMoment& moment = *effect.moment;
    // Effects belong to a lap and not to a pass, so the shift is worked out here: one born on lap
    // 1 is drawn a loop length further left once lap 2 runs, and stays on its note.
    const double x = metrics_.playheadX() + (moment.timeMs + (effect.lap - run_->lap()) * loopLength -
                                             run_->positionMs()) *
                                                metrics_.scrollSpeed / 1000;
    if (x < 0 || x > size_.width()) continue;
    const double age = run_->clockMs() - effect.bornMs;
    if (effect.attack) {
      // Heard at once, judged once its evidence is in: a faint ring in the glow colour meanwhile.
      if (age >= 300) continue;
      const double l = 1 - age / 300;
      for (const TabNote& note : moment.notes) {
        const QPointF centre(x, metrics_.stringY(note.string));
        const double radius = r + 5 + 0.8 * r * (1 - l);
        // Two ellipses in one path leave a ring between them, thanks to the path's default
        // odd-even fill.
        QPainterPath ring;
        ring.addEllipse(centre, radius + 1.5, radius + 1.5);
        ring.addEllipse(centre, radius - 1.5, radius - 1.5);
        p.fillPath(ring, colorAt(_glowColor(), 0.7 * l));
      }
      continue;
    }
    const QRgb color = markColor(effect.mark);
    if (age < 460) {
      const double l = 1 - age / 460;
      // Grows fast, then slows. At 230 ms l is 0.5 and grown 0.875, so with r = 16 the radius is
      // 21 + 26.6 = 47.6, at an opacity of 0.25.
      const double grown = 1 - l * l * l;
      for (const TabNote& note : moment.notes) {
        const QPointF centre(x, metrics_.stringY(note.string));
        // A stroked circle is the ring between two circles; filling that skips the stroker.
        const double radius = r + 5 + 1.9 * r * grown;
        const double half = (3 * l + 1) / 2;
        QPainterPath ring;
        ring.addEllipse(centre, radius + half, radius + half);
        ring.addEllipse(centre, radius - half, radius - half);
        p.fillPath(ring, colorAt(color, l * l));
        _paintSparks(p, centre, note, color, l);
      }
    }
    if (effect.mark == ScoreMark::hit) continue;
    const double t = clamp01(age / 760);
    // The word stays at full strength for 55% of its 760 ms, up to 418 ms, and then fades evenly
    // to nothing.
    const double e = t < 0.55 ? 1 : 1 - (t - 0.55) / 0.45;
    const double q = eighths(e);
    if (q <= 0) continue;
    static const TextShadow kShadow{0xB3000000, QPointF(0, 0), 4};
    const StageText& word =
        ink_->text(effect.mark == ScoreMark::early ? QStringLiteral("early") : QStringLiteral("late"),
                   withOpacity(colors::kLightAccent, q), 14, kSans, 700, false,
                   std::span(&kShadow, 1));
    // The smallest string number is the top string, so the word stands above the whole chord.
    int highest = std::numeric_limits<int>::max();
    for (const TabNote& note : moment.notes) highest = std::min(highest, note.string);
    const double rise = 1 - std::pow(1 - t, 3);
    word.draw(p, QPointF(x - word.width() / 2, metrics_.stringY(highest) - r - 22 - 14 * rise));
  }
}

void StagePainter::_paintSparks(QPainter& p, QPointF centre, const TabNote& note, QRgb color,
                                double life) const {
  const double r = metrics_.noteRadius();
  const double inner = 1.25 * r + 1.5 * r * (1 - life * life * life);
  const double outer = inner + 3 + 5 * life;
  // The angle comes from the note's time, so the rays keep their direction from frame to frame yet
  // differ between notes: 1000 ms starts at 280 degrees. The second modulo keeps a negative time
  // within 0..359.
  const double start = (note.timeMs % 360 + 360) % 360;
  // The rays never touch, so one stroke draws them all.
  QPainterPath rays;
  for (int i = 0; i < 8; ++i) {
    const double theta = (start + i * 45) * kPi / 180;
    const QPointF dir(std::cos(theta), std::sin(theta));
    rays.moveTo(centre + inner * dir);
    rays.lineTo(centre + outer * dir);
  }
  p.strokePath(rays, roundPen(shade(color, 0.35), life, 2));
}

// Walks seen_ from left to right and skips a name that would come closer than 8 pixels to the last
// one drawn: after a pill ending at 300 the next must begin at 308 or later. A skipped or faded
// name takes up no room.
void StagePainter::_paintChordNames(QPainter& p) const {
  const double yc = metrics_.topStringY() - metrics_.noteRadius() - 20;
  double lastRight = -std::numeric_limits<double>::infinity();
  for (const Seen& seen : seen_) {
    if (!seen.moment->chordName) continue;
    const double m = eighths(edgeFade(seen.x, metrics_.noteRadius()));
    if (m <= 0) continue;
    const StageText& name =
        ink_->text(QString::fromStdString(*seen.moment->chordName), withOpacity(0xFF1A1814, m), 15,
                   kSans, 700);
    const double left = seen.x - (name.width() + 20) / 2;
    const double right = seen.x + (name.width() + 20) / 2;
    // At the right end a name waits until its whole pill fits, instead of sliding in cut off.
    if (right > size_.width() - 8 || left < lastRight + 8) continue;
    const double half = (name.height() + 10) / 2;
    const QRectF pill(QPointF(left, yc - half), QPointF(right, yc + half));
    p.setPen(Qt::NoPen);
    p.setBrush(colorAt(kBlack, 0.35 * m));
    p.drawRoundedRect(pill.translated(0, 2), half, half);
    const double opacity = p.opacity();
    // Multiplied into the current opacity and put back afterwards, so the name's text, which
    // already carries m in its colour, is not faded twice.
    p.setOpacity(opacity * m);
    p.setBrush(pill_);
    p.drawRoundedRect(pill, half, half);
    p.setOpacity(opacity);
    name.draw(p, QPointF(seen.x - name.width() / 2, yc - name.height() / 2));
    lastRight = right;
  }
}

void StagePainter::_paintRestHint(QPainter& p) const {
  const PracticeRun& run = *run_;
  // Shown while the run waits at its resting position; the extra millisecond absorbs small
  // differences in the position. A song without moments gets no hint.
  if (run.playing() || run.finished() || run.positionMs() > run.restMs() + 1 ||
      run.timeline().moments().empty())
    return;
  const StageText& hint = ink_->text(QStringLiteral("Press Space to play"),
                                     withOpacity(theme_.marking, 0.5), 20, kSerif, 400, true);
  const double centreY = metrics_.topStringY() - metrics_.noteRadius() - 20;
  hint.draw(p, QPointF(metrics_.playheadX() + 22, centreY - hint.height() / 2));
}

void StagePainter::_paintCountIn(QPainter& p) const {
  const std::optional<CountIn> countIn = run_->countIn();
  if (!countIn) return;
  // Progress through the count-in in beats, 0 to 4. For a count-in of 2000 ms, 1250 ms in gives
  // 2.5: beat 2, phase 0.5, and the digit 4 - 2 = 2. Outside that range nothing is drawn.
  const double b = (run_->positionMs() - countIn->startMs) / (countIn->endMs - countIn->startMs) * 4;
  if (b < 0 || b >= 4) return;
  const int beat = static_cast<int>(std::floor(b));
  const double phase = b - beat;
  const double pop = clamp01(phase / 0.3);
  const double ease = std::pow(1 - pop, 3);
  const double fadeIn = clamp01(phase / 0.1);
  // Each digit fades in over the first tenth of its beat and out over the last 32%, so it is gone
  // before the next appears.
  const double fadeOut = phase >= 0.68 ? 1 - (phase - 0.68) / 0.32 : 1;
  const double alpha = fadeIn * fadeOut;
  const QPointF c((metrics_.playheadX() + size_.width()) / 2,
                  (metrics_.topStringY() + metrics_.bottomStringY()) / 2);

  QRadialGradient backdrop(c, 150);
  backdrop.setStops(gradientStops({{0.0, withOpacity(kBlack, 0.5 * alpha)}, {1.0, 0x00000000}}));
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(backdrop));
  circle(p, c, 150);

  static const TextShadow kShadows[] = {{0xCCE4B15A, QPointF(0, 0), 40},
                                        {0x99000000, QPointF(0, 5), 10}};
  const StageText& digit = ink_->text(QString::number(4 - beat), colors::kLightAccent, 190, kSerif,
                                      400, false, kShadows);
  // Shrinks from 1.45 to 1 in the first 30% of the beat: at phase 0.15 ease is 0.125 and the scale
  // about 1.06.
  const double scale = 1.45 - 0.45 * (1 - ease);
  p.save();
  // Set before the translate and scale below, so the square keeps its size while the digit shrinks
  // inside it.
  p.setClipRect(QRectF(c - QPointF(220, 220), QSizeF(440, 440)), Qt::IntersectClip);
  p.setOpacity(p.opacity() * alpha);
  // Moving the origin to the centre first makes the digit scale about its own middle.
  p.translate(c);
  p.scale(scale, scale);
  digit.draw(p, QPointF(-digit.width() / 2, -digit.height() / 2));
  p.restore();

  // Drawn after the restore, so the dots don't fade with the digit. They lie 27 and 9 pixels to
  // either side of the centre, lit up to and including the current beat.
  for (int i = 0; i < 4; ++i) {
    const QPointF dot(c.x() + (i - 1.5) * 18, metrics_.bottomStringY() + 20);
    p.setBrush(i <= beat ? QColor::fromRgba(colors::kLightAccent) : colorAt(colors::kAccent, 0.3));
    circle(p, dot, i <= beat ? 4 : 3);
  }
}

}  // namespace kestrum
