#include "app/widgets/stage/technique_marks.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "app/theme/colors.h"

namespace kestrum {

QString bendAmountText(int quarterTones) {
  if (quarterTones <= 0) return {};
  if (quarterTones == 4) return QStringLiteral("full");
  static const QString kQuarters[] = {QString(), QStringLiteral("\u00bc"), QStringLiteral("\u00bd"),
                                      QStringLiteral("\u00be")};
  const int whole = quarterTones / 4;
  const int rest = quarterTones % 4;
  return (whole > 0 ? QString::number(whole) : QString()) + kQuarters[rest];
}

namespace {

// Pen, halo and type of every mark, from the wood and the disc radius: the marks are written in
// the wood's own marking colour over a halo of deeper (or, on light wood, paler) wood, so they
// stand out from the wood, the strings and the discs alike.
struct Style {
  double r = 16;
  double gap = 44;
  double v = 170;
  QRgb ink = 0;
  QRgb halo = 0;
  double width = 2;
  double haloWidth = 4.6;
  QFont font;
  double capHeight = 8;
};

Style styleFor(const StageMetrics& metrics, const NeckTheme& theme) {
  Style s;
  s.r = metrics.noteRadius();
  s.gap = metrics.stringGap();
  s.v = metrics.scrollSpeed;
  const bool light = isLightWood(theme.wood);
  s.ink = theme.marking;
  s.halo = withOpacity(shade(theme.wood, light ? 0.45 : -0.45), 0.9);
  s.width = std::max(1.6, s.r / 8);
  s.haloWidth = s.width + 2.6;
  s.font = QFont(QStringLiteral("Instrument Sans"));
  s.font.setPixelSize(static_cast<int>(std::clamp(std::round(0.8 * s.r), 11.0, 15.0)));
  s.font.setWeight(QFont::Bold);
  s.font.setHintingPreference(QFont::PreferNoHinting);
  s.capHeight = QFontMetricsF(s.font).capHeight();
  return s;
}

// What one mark draws: lines, filled heads and words, each with its halo under it.
struct Drawing {
  std::vector<QPainterPath> lines;
  std::vector<QPainterPath> fills;
  std::vector<QPainterPath> words;

  QRectF bounds(double reach) const {
    QRectF box;
    for (const auto* list : {&lines, &fills, &words})
      for (const QPainterPath& path : *list) box |= path.boundingRect();
    return box.adjusted(-reach, -reach, reach, reach);
  }
};

std::function<void(QPainter&)> painterOf(Drawing drawing, const Style& s) {
  return [drawing = std::move(drawing), ink = s.ink, halo = s.halo, width = s.width,
          haloWidth = s.haloWidth](QPainter& p) {
    const QPen haloPen(QColor::fromRgba(halo), haloWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPen haloEdge(QColor::fromRgba(halo), haloWidth - width, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin);
    const QPen wordEdge(QColor::fromRgba(halo), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(haloPen);
    for (const QPainterPath& line : drawing.lines) p.drawPath(line);
    p.setPen(haloEdge);
    for (const QPainterPath& fill : drawing.fills) p.drawPath(fill);
    p.setPen(wordEdge);
    for (const QPainterPath& word : drawing.words) p.drawPath(word);
    p.setPen(QPen(QColor::fromRgba(ink), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QPainterPath& line : drawing.lines) p.drawPath(line);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(ink));
    for (const QPainterPath& fill : drawing.fills) p.drawPath(fill);
    for (const QPainterPath& word : drawing.words) p.drawPath(word);
  };
}

QPainterPath segment(QPointF from, QPointF to) {
  QPainterPath path(from);
  path.lineTo(to);
  return path;
}

// Dashes of about 4 with gaps of about 3 from `from` to `to` along y = const, stretched to a whole
// number of them, so that pieces laid end to end keep one rhythm.
QPainterPath dashes(QPointF from, double toX) {
  QPainterPath path;
  const double length = toX - from.x();
  if (length <= 0) return path;
  const double count = std::max(1.0, std::round(length / 7));
  const double period = length / count;
  for (int k = 0; k < static_cast<int>(count); ++k) {
    const double x = from.x() + k * period;
    path.moveTo(x, from.y());
    path.lineTo(x + period * 4 / 7, from.y());
  }
  return path;
}

enum class Align { centre, left };

// A word whose capitals are centred on y, centred on x or starting there.
QPainterPath word(const QString& text, QPointF at, Align align, const Style& s) {
  QPainterPath path;
  path.addText(0, 0, s.font, text);
  const QRectF box = path.boundingRect();
  const double left = align == Align::centre ? at.x() - box.center().x() : at.x() - box.left();
  path.translate(left, at.y() + s.capHeight / 2);
  return path;
}

double wordWidth(const QString& text, const Style& s) {
  QPainterPath path;
  path.addText(0, 0, s.font, text);
  return path.boundingRect().width();
}

// A head at tip pointing straight up (dir -1) or down (+1).
QPainterPath head(QPointF tip, int dir) {
  QPainterPath path(tip);
  path.lineTo(tip + QPointF(-3.6, -dir * 6.5));
  path.lineTo(tip + QPointF(3.6, -dir * 6.5));
  path.closeSubpath();
  return path;
}

TechniqueMarks::Shape shapeOf(Drawing d, const Style& s) {
  const QRectF bounds = d.bounds(s.haloWidth);
  return {bounds, painterOf(std::move(d), s)};
}

// A mark's shape by its key, drawn only when no mark of that key was drawn before.
struct Lazy {
  std::string key;
  std::function<TechniqueMarks::Shape()> make;
};

std::string rounded(double v) { return std::to_string(std::lround(v)); }

// How high above the string a bend of q quarter tones reaches: full a little over half a gap.
double bendHeight(int q, const Style& s) {
  if (q <= 0) return 3;
  return s.gap * 0.7 * (0.35 + 0.65 * std::min(q, 8) / 8.0);
}

Lazy bendShape(std::span<const BendPoint> points, double lengthPx, const Style& s) {
  std::string key = "bend|" + rounded(lengthPx);
  for (const BendPoint& point : points) key += "|" + std::to_string(point.position) + ":" + std::to_string(point.quarterTones);
  return {key, [=, &s] {
  Drawing d;
  auto xAt = [&](int position) { return position * lengthPx / kBendPositionEnd; };
  int last = points.front().quarterTones;
  QPointF cur(s.r + 3, -bendHeight(last, s));
  if (last > 0) {
    // Bent before it is struck: a straight arrow up beside the disc.
    d.lines.push_back(segment(QPointF(cur.x(), -2), cur + QPointF(0, 5)));
    d.fills.push_back(head(cur, -1));
    d.words.push_back(word(bendAmountText(last), cur - QPointF(0, 5 + s.capHeight / 2), Align::centre, s));
  }
  for (const BendPoint& point : points.subspan(1)) {
    const int q = point.quarterTones;
    const double x = xAt(point.position);
    if (q == last) {
      // Held: dashes at the height reached, but not along the string after a release.
      if (q > 0 && x - cur.x() > 8) {
        d.lines.push_back(dashes(cur + QPointF(3, 0), x));
        cur.setX(x);
      }
      continue;
    }
    const int dir = q > last ? -1 : 1;
    // Tab draws a bend's arrow short whatever its time: the hold's dashes carry the time after it.
    const QPointF tip(std::clamp(x, cur.x() + 10, cur.x() + std::max(24.0, 1.5 * s.r)), -bendHeight(q, s));
    QPainterPath curve(cur);
    curve.quadTo(QPointF(tip.x(), cur.y()), tip + QPointF(0, dir * -5));
    d.lines.push_back(curve);
    d.fills.push_back(head(tip, dir));
    // Only bends up are written with their amount; a release shows by its fall.
    if (dir < 0) d.words.push_back(word(bendAmountText(q), tip - QPointF(0, 5 + s.capHeight / 2), Align::centre, s));
    cur = tip;
    last = q;
  }
  return shapeOf(std::move(d), s);
  }};
}

// Over the notes from a slur's first to its last: an arc from disc top to disc top, H or P on it.
Drawing arc(double dx, const Style& s) {
  Drawing d;
  const double y = -0.9 * s.r;
  const double rise = std::clamp(dx * 0.1, 4.0, 9.0);
  QPainterPath path(QPointF(0.5 * s.r, y));
  path.quadTo(QPointF(dx / 2, y - 2 * rise), QPointF(dx - 0.5 * s.r, y));
  d.lines.push_back(path);
  return d;
}

double arcTop(double dx, const Style& s) { return -0.9 * s.r - std::clamp(dx * 0.1, 4.0, 9.0); }

Lazy slurShape(double dx, const QString& letter, const Style& s) {
  return {"slur|" + rounded(dx) + "|" + letter.toStdString(), [=, &s] {
  Drawing d = arc(dx, s);
  if (!letter.isEmpty())
    d.words.push_back(word(letter, QPointF(dx / 2, arcTop(dx, s) - 3 - s.capHeight / 2), Align::centre, s));
  return shapeOf(std::move(d), s);
  }};
}

// A straight line from this disc to the next one on the string, rising towards a higher fret.
Lazy slideShape(double dx, bool up, bool legato, const Style& s) {
  return {"slide|" + rounded(dx) + (up ? "|up" : "|down") + (legato ? "|legato" : ""), [=, &s] {
  Drawing d = legato ? arc(dx, s) : Drawing{};
  const double lift = 0.45 * s.r * (up ? 1 : -1);
  double from = s.r + 3, to = dx - s.r - 3;
  if (to - from < 8) {
    from = dx / 2 - 4;
    to = dx / 2 + 4;
  }
  d.lines.push_back(segment(QPointF(from, lift), QPointF(to, -lift)));
  return shapeOf(std::move(d), s);
  }};
}

// A short line leaving the disc (after) or reaching it (before), up or down.
Lazy slideEndShape(bool after, bool up, const Style& s) {
  return {std::string("slideEnd|") + (after ? "out" : "in") + (up ? "|up" : "|down"), [=, &s] {
  Drawing d;
  const double reach = 1.3 * s.r;
  const double near = 0.3 * s.r, far = 0.8 * s.r;
  if (after) {
    d.lines.push_back(segment(QPointF(s.r + 3, up ? near : -near), QPointF(s.r + 3 + reach, up ? -far : far)));
  } else {
    // From below means coming up into the note.
    d.lines.push_back(segment(QPointF(-s.r - 3 - reach, up ? far : -far), QPointF(-s.r - 3, up ? near : -near)));
  }
  return shapeOf(std::move(d), s);
  }};
}

Lazy vibratoShape(double lengthPx, const Style& s) {
  const double length = std::max(lengthPx - s.r - 2, 1.4 * s.r);
  return {"vibrato|" + rounded(length), [=, &s] {
  Drawing d;
  const double x0 = s.r + 2;
  // Just above the note's tail, so that it reads as this note's and not the string above's.
  const double y = -std::max(0.44 * s.r, 6.0) / 2 - 4.5;
  QPainterPath wave(QPointF(x0, y));
  for (double x = 1; x <= length; x += 1)
    wave.lineTo(x0 + x, y - 2.2 * std::sin(2 * std::numbers::pi * x / 7));
  d.lines.push_back(wave);
  return shapeOf(std::move(d), s);
  }};
}

QString harmonicLabel(HarmonicKind kind) {
  switch (kind) {
    case HarmonicKind::artificial: return QStringLiteral("A.H.");
    case HarmonicKind::pinch: return QStringLiteral("P.H.");
    case HarmonicKind::tap: return QStringLiteral("T.H.");
    case HarmonicKind::semi: return QStringLiteral("S.H.");
    case HarmonicKind::feedback: return QStringLiteral("Fdbk.");
    case HarmonicKind::none:
    case HarmonicKind::natural: break;
  }
  return {};
}

Lazy harmonicShape(HarmonicKind kind, const Style& s) {
  const QString label = harmonicLabel(kind);
  return {"harmonic|" + label.toStdString(), [=, &s] {
  Drawing d;
  const double reach = s.r + 5;
  QPainterPath diamond(QPointF(0, -reach));
  diamond.lineTo(reach, 0);
  diamond.lineTo(0, reach);
  diamond.lineTo(-reach, 0);
  diamond.closeSubpath();
  d.lines.push_back(diamond);
  if (!label.isEmpty()) d.words.push_back(word(label, QPointF(reach + 2, -reach + 2), Align::left, s));
  return shapeOf(std::move(d), s);
  }};
}

Lazy ghostShape(const Style& s) {
  return {"ghost", [=, &s] {
  Drawing d;
  for (const int side : {-1, 1}) {
    QPainterPath bracket(QPointF(side * (s.r + 3), -0.75 * s.r));
    bracket.quadTo(QPointF(side * (s.r + 8), 0), QPointF(side * (s.r + 3), 0.75 * s.r));
    d.lines.push_back(bracket);
  }
  return shapeOf(std::move(d), s);
  }};
}

// Above the disc: an accent's ">" and a tap's "T", the T higher when both are there.
Lazy accentShape(const Style& s) {
  return {"accent", [=, &s] {
  Drawing d;
  QPainterPath chevron(QPointF(-4.5, -s.r - 12));
  chevron.lineTo(4.5, -s.r - 8.5);
  chevron.lineTo(-4.5, -s.r - 5);
  d.lines.push_back(chevron);
  return shapeOf(std::move(d), s);
  }};
}

Lazy tapShape(bool aboveAccent, const Style& s) {
  return {std::string("tap") + (aboveAccent ? "|high" : ""), [=, &s] {
  Drawing d;
  const double y = -s.r - 5 - s.capHeight / 2 - (aboveAccent ? 10 : 0);
  d.words.push_back(word(QStringLiteral("T"), QPointF(0, y), Align::centre, s));
  return shapeOf(std::move(d), s);
  }};
}

// Three slashes across the string right of the disc, as across a note's stem.
Lazy tremoloShape(const Style& s) {
  return {"tremolo", [=, &s] {
  Drawing d;
  for (int k = 0; k < 3; ++k) {
    const double x = s.r + 7 + 5 * k;
    d.lines.push_back(segment(QPointF(x - 2.5, 4), QPointF(x + 2.5, -4)));
  }
  return shapeOf(std::move(d), s);
  }};
}

// One piece of a "P.M." or "let ring" extent, from its moment to the next one of its run (or the
// run's end, with a hook): the first piece carries the word.
Lazy extentShape(const QString& label, bool first, double lengthPx, bool last,
                                  const Style& s) {
  return {"extent|" + label.toStdString() + (first ? "|first" : "") + "|" + rounded(lengthPx) +
              (last ? "|last" : ""), [=, &s] {
  Drawing d;
  const double y = -s.gap / 2;
  double from = 0;
  if (first) {
    d.words.push_back(word(label, QPointF(-s.r, y), Align::left, s));
    from = -s.r + wordWidth(label, s) + 4;
  }
  const double to = std::max(lengthPx, from + (last ? 4 : 0));
  if (to > from) d.lines.push_back(dashes(QPointF(from, y), to));
  if (last) d.lines.push_back(segment(QPointF(to, y), QPointF(to, y + 5)));
  return shapeOf(std::move(d), s);
  }};
}

}  // namespace

TechniqueMarks::TechniqueMarks(TimelinePtr timeline, const StageMetrics& metrics,
                               const NeckTheme& theme, double pixelRatio)
    : timeline_(std::move(timeline)), pixelRatio_(pixelRatio) {
  const auto& moments = timeline_->moments();
  const Style s = styleFor(metrics, theme);
  auto place = [this](std::size_t moment, int string, const Lazy& lazy) { add(moment, string, lazy.key, lazy.make); };
  auto px = [&](double ms) { return ms * s.v / 1000; };
  // The note on `string` that starts at timeMs, give or take the few ms that moments gather.
  auto noteAt = [&](int string, int timeMs) -> const TabNote* {
    for (std::size_t i = timeline_->lowerBound(timeMs - 30); i < moments.size(); ++i) {
      if (moments[i].timeMs > timeMs + 30) break;
      for (const TabNote& note : moments[i].notes)
        if (note.string == string) return &note;
    }
    return nullptr;
  };

  // "P.M." and "let ring" runs: moments whose notes carry the technique, until its extent ends.
  auto extents = [&](Technique technique, const QString& label) {
    struct Run {
      std::vector<std::size_t> members;
      int endMs = 0;
      int topString = 1;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < moments.size(); ++i) {
      const SongMoment& moment = moments[i];
      std::optional<int> top;
      int endMs = moment.timeMs;
      for (const TabNote& note : moment.notes) {
        if (!note.techniques.has(technique)) continue;
        top = std::min(top.value_or(note.string), note.string);
        const int span = technique == Technique::palmMute ? note.techniques.palmMuteSpanMs
                                                           : note.techniques.letRingSpanMs;
        endMs = std::max(endMs, note.timeMs + std::max(span, note.durationMs));
      }
      if (!top) continue;
      if (runs.empty() || moment.timeMs >= runs.back().endMs) runs.push_back({{}, endMs, *top});
      Run& run = runs.back();
      run.members.push_back(i);
      run.endMs = std::max(run.endMs, endMs);
      run.topString = std::min(run.topString, *top);
    }
    for (const Run& run : runs) {
      for (std::size_t k = 0; k < run.members.size(); ++k) {
        const std::size_t i = run.members[k];
        const bool last = k + 1 == run.members.size();
        const int toMs = last ? run.endMs : moments[run.members[k + 1]].timeMs;
        place(i, run.topString, extentShape(label, k == 0, px(toMs - moments[i].timeMs), last, s));
      }
    }
  };
  extents(Technique::palmMute, QStringLiteral("P.M."));
  extents(Technique::letRing, QStringLiteral("let ring"));

  for (std::size_t i = 0; i < moments.size(); ++i) {
    for (const TabNote& note : moments[i].notes) {
      const NoteTechniques& t = note.techniques;
      if (t == NoteTechniques{}) continue;
      const double length = px(note.durationMs);
      if (t.has(Technique::bend) && t.bendPointCount > 1) place(i, note.string, bendShape(t.bendPoints(), length, s));
      const bool glides = t.slideOut == SlideOut::shift || t.slideOut == SlideOut::legato;
      const TabNote* next = t.toNextMs > 0 ? noteAt(note.string, note.timeMs + t.toNextMs) : nullptr;
      if (glides && t.toNextMs > 0) {
        const bool up = next ? next->fret > note.fret : false;
        place(i, note.string, slideShape(px(t.toNextMs), up, t.slideOut == SlideOut::legato, s));
      } else if (t.toNextMs > 0) {
        // A hammer-on rises to a higher fret, a pull-off falls to a lower one.
        const bool pull = next ? (next->techniques.has(Technique::pull) ||
                                  (!next->techniques.has(Technique::hammer) && next->fret < note.fret))
                               : false;
        place(i, note.string, slurShape(px(t.toNextMs), pull ? QStringLiteral("P") : QStringLiteral("H"), s));
      }
      switch (t.slideOut) {
        case SlideOut::outUp:
        case SlideOut::pickSlideUp: place(i, note.string, slideEndShape(true, true, s)); break;
        case SlideOut::outDown:
        case SlideOut::pickSlideDown: place(i, note.string, slideEndShape(true, false, s)); break;
        case SlideOut::none:
        case SlideOut::shift:
        case SlideOut::legato: break;
      }
      if (t.slideIn != SlideIn::none) place(i, note.string, slideEndShape(false, t.slideIn == SlideIn::fromBelow, s));
      if (t.has(Technique::vibrato)) place(i, note.string, vibratoShape(length, s));
      if (t.has(Technique::harmonic)) place(i, note.string, harmonicShape(t.harmonicKind, s));
      if (t.has(Technique::ghost)) place(i, note.string, ghostShape(s));
      if (t.has(Technique::accent)) place(i, note.string, accentShape(s));
      if (t.has(Technique::tap)) place(i, note.string, tapShape(t.has(Technique::accent), s));
      if (t.has(Technique::tremolo)) place(i, note.string, tremoloShape(s));
    }
  }

  // Gathered per moment, in the order added within each.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  first_.assign(moments.size() + 1, 0);
  marks_.reserve(pending_.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    first_[i] = static_cast<std::uint32_t>(marks_.size());
    for (; k < pending_.size() && pending_[k].first == i; ++k) marks_.push_back(pending_[k].second);
  }
  first_[moments.size()] = static_cast<std::uint32_t>(marks_.size());
  pending_.clear();
  pending_.shrink_to_fit();
}

void TechniqueMarks::add(std::size_t moment, int string, const std::string& key,
                         const std::function<Shape()>& make) {
  auto found = shapes_.find(key);
  if (found == shapes_.end()) {
    Shape shape = make();
    found = shapes_
                .emplace(key, std::make_unique<PhasedSprite>(
                                  shape.bounds, std::vector<SpriteLayer>{{std::move(shape.paint)}}, pixelRatio_))
                .first;
  }
  pending_.push_back({moment, Mark{found->second.get(), string}});
}

std::span<const TechniqueMarks::Mark> TechniqueMarks::of(std::size_t moment) const {
  if (moment + 1 >= first_.size()) return {};
  return {marks_.data() + first_[moment], marks_.data() + first_[moment + 1]};
}

}  // namespace kestrum
