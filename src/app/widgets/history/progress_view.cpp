/*
 * Draws how one song's practice has gone: the on-time share of each run, the timing spread of the
 * last run and the bars missed most. ProgressView hands each part of a SongProgress to its chart
 * once, in the constructor, and stacks the charts under captions. Each chart's setter keeps its
 * data in the form its paintEvent reads and asks for a repaint; positions are worked out from the
 * widget's present size while painting, so a resize needs no new data. The same geometry helpers
 * are public where a caller may want to know where something is drawn.
 */
#include "app/widgets/history/progress_view.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/theme/colors.h"
#include "app/theme/kestrum_theme.h"
#include "app/theme/text_style.h"
#include "core/music/score_note.h"

namespace kestrum {

namespace {

// The left margin of all three charts. They share the right margin of 8 px too, so their plots
// line up under each other.
constexpr double kAxisWidth = 44;
// Dots stop helping once runs are closer than a few pixels.
constexpr std::size_t kMostDots = 300;

void paintEmpty(QPainter& p, const QRectF& box, const QString& text) {
  p.setFont(sansFont(13));
  p.setPen(colors::qcolor(colors::kDim));
  p.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

// ---- SharesChart ----

SharesChart::SharesChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shares-chart"));
  setMinimumHeight(170);
}

// Keys come in steps of 5, so one mix is enough: 85 is the mean of the colours of 80 and 90,
// channel by channel. Tens outside 6 to 10 are muted, which makes 55 a mix of muted and the colour
// of 60.
QColor SharesChart::colorFor(int percent) {
  const auto tenColor = [](int tens) {
    switch (tens) {
      case 10: return colors::qcolor(colors::kAccent);
      case 9: return colors::qcolor(colors::kGood);
      case 8: return QColor::fromRgba(0xFF3B82F6);
      case 7: return colors::qcolor(colors::kBad);
      case 6: return colors::qcolor(colors::kLightAccent);
      default: return colors::qcolor(colors::kMuted);
    }
  };
  if (percent % 10 == 0) return tenColor(percent / 10);
  // A speed between two tens lies between their colours.
  const QColor below = tenColor(percent / 10), above = tenColor(percent / 10 + 1);
  return QColor((below.red() + above.red()) / 2, (below.green() + above.green()) / 2, (below.blue() + above.blue()) / 2);
}

// Rounds to whole twentieths and then scales to percent: 0.87 gives 17.4, so 17 and 85; 0.88 gives
// 17.6, so 18 and 90. The integer key puts runs of nearly equal speed on one line.
int SharesChart::speedKey(double speed) { return 5 * static_cast<int>(std::lround(speed * 20)); }

// lines_ holds indexes into runs_, so both are replaced together. The indexes are added in rising
// order, which lets paintEvent draw each line from left to right without sorting.
void SharesChart::setRuns(std::vector<RunPoint> runs) {
  runs_ = std::move(runs);
  lines_.clear();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    lines_[speedKey(runs_[i].speed)].push_back(i);
  }
  update();
}

// The 26 px at the top hold the legend, which is painted in the first 18.
QRectF SharesChart::plot() const { return QRectF(rect()).adjusted(kAxisWidth, 26, -8, -8); }

// Each run gets an equal slot and sits in its middle: with 4 runs on 400 px, run 0 is at 50 and
// run 3 at 350 from the left edge. `i` must be a valid run, which also keeps the division from
// meeting zero. Shares outside 0 to 1 are drawn on the nearest edge.
QPointF SharesChart::pointAt(std::size_t i) const {
  const QRectF box = plot();
  const double x = box.left() + box.width() * (static_cast<double>(i) + 0.5) / static_cast<double>(runs_.size());
  return {x, box.bottom() - std::clamp(runs_[i].share, 0.0, 1.0) * box.height()};
}

void SharesChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = plot();
  p.setFont(sansFont(11));
  for (int percent : {0, 50, 100}) {
    const double y = box.bottom() - percent / 100.0 * box.height();
    p.setPen(QPen(colors::qcolor(colors::kLine), 1));
    p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
    p.setPen(colors::qcolor(colors::kMuted));
    p.drawText(QRectF(0, y - 8, kAxisWidth - 8, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1%").arg(percent));
  }
  // Checked after the grid is drawn, so an empty chart still shows its axis.
  if (runs_.empty()) return paintEmpty(p, box, QStringLiteral("No runs yet."));

  // The legend, fastest first, at the top right; with many speeds they are named by their percent alone.
  const auto nameOf = [&](int percent, bool full) {
    return full ? QStringLiteral("%1% speed").arg(percent) : QStringLiteral("%1%").arg(percent);
  };
  double fullWidth = 0;
  // The 26 px are the 12 for the dot and its gap plus the 14 before the next name, as stepped
  // through below.
  for (const auto& line : lines_) fullWidth += p.fontMetrics().horizontalAdvance(nameOf(line.first, true)) + 26;
  const bool full = fullWidth <= box.width();
  double x = box.right();
  // The map runs from slow to fast while x moves from the right edge to the left, which puts the
  // fastest speed first when read from the left.
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    const QString name = nameOf(it->first, full);
    const double w = p.fontMetrics().horizontalAdvance(name);
    x -= w;
    p.setPen(colors::qcolor(colors::kMuted));
    p.drawText(QRectF(x, 0, w, 18), Qt::AlignVCenter, name);
    x -= 12;
    p.setPen(Qt::NoPen);
    p.setBrush(colorFor(it->first));
    p.drawEllipse(QPointF(x + 4, 9), 4, 4);
    x -= 14;
  }

  for (const auto& [percent, places] : lines_) {
    const QColor color = colorFor(percent);
    // A single run makes no line and appears as a dot.
    if (places.size() > 1) {
      // More runs than pixels: one point per pixel column, at the mean of its runs.
      std::vector<QPointF> points;
      // No x matches this start value, so the first run opens a point and both points.back() and
      // points.front() have something to return.
      int column = std::numeric_limits<int>::min();
      int inColumn = 0;
      for (std::size_t i : places) {
        const QPointF at = pointAt(i);
        if (static_cast<int>(at.x()) == column && places.size() > box.width()) {
          // A running mean that needs no sum: heights 10, 20 and 60 in one column go from 10 to 15
          // to 30.
          points.back().ry() += (at.y() - points.back().y()) / ++inColumn;
        } else {
          points.push_back(at);
          column = static_cast<int>(at.x());
          inColumn = 1;
        }
      }
      QPainterPath path(points.front());
      for (std::size_t k = 1; k < points.size(); ++k) path.lineTo(points[k]);
      p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
    }
    // Counts the runs of all speeds, since they share the width.
    if (runs_.size() <= kMostDots) {
      // The outline in the panel's colour sets the dot off from the line beneath it.
      p.setPen(QPen(colors::qcolor(colors::kPanel), 1.5));
      p.setBrush(color);
      for (std::size_t i : places) p.drawEllipse(pointAt(i), 4.5, 4.5);
    }
  }
}

// ---- TimingHistogram ----

TimingHistogram::TimingHistogram(QWidget* parent) : QWidget(parent), bins_(2 * kReachMs / kBinMs, 0) {
  setObjectName(QStringLiteral("timing-chart"));
  setMinimumHeight(130);
}

// The range of 500 ms in 20 ms steps makes 25 bins. An offset of 0 gives 250 / 20 = 12.5, so bin
// 12, which covers −10 to +10 ms. Offsets beyond the range count in the outer bins: −300 gives −3
// and lands in bin 0, +250 gives 25 and lands in bin 24. The old counts are cleared first, so
// calls do not add up.
void TimingHistogram::setOffsets(const std::vector<double>& offsetsMs) {
  std::fill(bins_.begin(), bins_.end(), 0);
  for (double ms : offsetsMs) {
    const auto bin = static_cast<long>(std::floor((ms + kReachMs) / kBinMs));
    bins_[static_cast<std::size_t>(std::clamp<long>(bin, 0, static_cast<long>(bins_.size()) - 1))] += 1;
  }
  update();
}

QRectF TimingHistogram::plot() const { return QRectF(rect()).adjusted(kAxisWidth, 8, -8, -24); }

// Linear over the plot: −250 ms is its left edge, 0 its middle and +250 its right edge.
double TimingHistogram::xOf(double ms) const {
  const QRectF box = plot();
  return box.left() + (ms + kReachMs) / (2.0 * kReachMs) * box.width();
}

QRectF TimingHistogram::windowRect() const {
  const QRectF box = plot();
  return QRectF(QPointF(xOf(-kOnTimeMs), box.top()), QPointF(xOf(kOnTimeMs), box.bottom()));
}

void TimingHistogram::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = plot();
  QColor band = colors::qcolor(colors::kGood);
  band.setAlphaF(0.10f);
  p.fillRect(windowRect(), band);
  p.setPen(QPen(colors::qcolor(colors::kGood), 1, Qt::DashLine));
  for (double ms : {-kOnTimeMs, kOnTimeMs}) p.drawLine(QPointF(xOf(ms), box.top()), QPointF(xOf(ms), box.bottom()));
  p.setPen(QPen(colors::qcolor(colors::kLine), 1));
  p.drawLine(box.bottomLeft(), box.bottomRight());

  p.setFont(sansFont(11));
  p.setPen(colors::qcolor(colors::kMuted));
  const QRectF under(box.left(), box.bottom() + 4, box.width(), 16);
  p.drawText(under, Qt::AlignLeft, QStringLiteral("early"));
  p.drawText(under, Qt::AlignRight, QStringLiteral("late"));
  for (double ms : {-kOnTimeMs, 0.0, kOnTimeMs}) {
    const QString name = ms == 0 ? QStringLiteral("0") : QStringLiteral("%1%2 ms").arg(ms < 0 ? "−" : "+").arg(std::abs(ms));
    p.drawText(QRectF(xOf(ms) - 40, box.bottom() + 4, 80, 16), Qt::AlignHCenter, name);
  }

  // bins_ keeps the size the constructor gave it, so there is an element to read even before
  // setOffsets.
  const int most = *std::max_element(bins_.begin(), bins_.end());
  if (most == 0) return paintEmpty(p, box, QStringLiteral("The last run has no notes played in time."));
  p.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    if (bins_[i] == 0) continue;
    const double from = -kReachMs + static_cast<double>(i) * kBinMs;
    // Heights are relative to the fullest bin, which fills the plot: with 8 there, a bin of 2 is a
    // quarter as high.
    const double h = box.height() * bins_[i] / most;
    // The bin's middle decides its colour. With the window at 80 ms, the bin from 70 to 90 counts
    // as on time although it reaches past the dashed line, and the one from 90 to 110 does not.
    const bool onTime = std::abs(from + kBinMs / 2.0) <= kOnTimeMs;
    p.setBrush(colors::qcolor(onTime ? colors::kGood : colors::kAccent));
    // One pixel off each side leaves a 2 px gap between neighbours.
    p.drawRoundedRect(QRectF(xOf(from) + 1, box.bottom() - h, xOf(from + kBinMs) - xOf(from) - 2, h), 2, 2);
  }
}

// ---- MissedBarsStrip ----

MissedBarsStrip::MissedBarsStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("missed-bars"));
  setMinimumHeight(50);
}

// The strip grows to the highest missed bar if that lies past barCount: 12 bars and a miss in bar
// 14 give 14 cells. paintEvent relies on this when it uses the bar numbers as indexes, and on bars
// being counted from 1.
void MissedBarsStrip::setBars(int barCount, std::vector<BarMisses> missed) {
  missed_ = std::move(missed);
  barCount_ = barCount;
  for (const BarMisses& m : missed_) barCount_ = std::max(barCount_, m.bar);
  update();
}

QRectF MissedBarsStrip::cellOf(int bar) const {
  const QRectF strip = QRectF(rect()).adjusted(kAxisWidth, 4, -8, -22);
  // With no bars the width is divided by 1 instead of 0.
  const double w = strip.width() / std::max(1, barCount_);
  return {strip.left() + (bar - 1) * w, strip.top(), w, strip.height()};
}

void MissedBarsStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (barCount_ == 0) return paintEmpty(p, rect(), QStringLiteral("This song has no bars."));
  int most = 0;
  for (const BarMisses& m : missed_) most = std::max(most, m.count);
  // One slot more than there are bars, so a bar's number is its index; slot 0 stays unused.
  std::vector<int> counts(static_cast<std::size_t>(barCount_) + 1, 0);
  for (const BarMisses& m : missed_) counts[static_cast<std::size_t>(m.bar)] = m.count;

  p.setFont(sansFont(11));
  const double labelGap = p.fontMetrics().horizontalAdvance(QString::number(barCount_)) + 10;
  // Labels thin out when the cells are narrower than a number with its gap. A gap of 24 px over
  // cells of 10 px gives a step of 3, so bars 1, 3, 6 and 9 are named.
  const int step = std::max(1, static_cast<int>(std::ceil(labelGap / cellOf(1).width())));
  for (int bar = 1; bar <= barCount_; ++bar) {
    const QRectF cell = cellOf(bar).adjusted(0.5, 0, -0.5, 0);
    const int count = counts[static_cast<std::size_t>(bar)];
    QColor fill = colors::qcolor(count ? colors::kBad : colors::kRaised);
    // The least-missed bar still gets over a quarter of the full colour, so it stands out from an
    // unmissed one. With 4 as the most, one miss gives 0.25 + 0.75 / 4, about 0.44, and four give
    // 1.
    if (count) fill.setAlphaF(static_cast<float>(0.25 + 0.75 * count / most));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(cell, 2, 2);
    if (bar == 1 || bar % step == 0) {
      p.setPen(colors::qcolor(count ? colors::kText : colors::kMuted));
      p.drawText(QRectF(cell.center().x() - 20, cell.bottom() + 4, 40, 16), Qt::AlignHCenter, QString::number(bar));
    }
  }
  if (most == 0) {
    p.setPen(colors::qcolor(colors::kMuted));
    p.drawText(QRectF(0, 0, kAxisWidth - 8, cellOf(1).bottom()), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("none"));
  }
}

// ---- ProgressView ----

QString passesLine(const std::vector<RunPoint>& runs) {
  // Searches from the back, as the newest run is the last. If that looped run lacks its best or
  // last pass, the result is empty; earlier looped runs are not tried.
  const auto looped = std::find_if(runs.rbegin(), runs.rend(), [](const RunPoint& run) { return run.passes > 0; });
  if (looped == runs.rend() || !looped->bestPass || !looped->lastPass) return {};
  const auto percent = [](double share) { return QString::number(std::lround(share * 100)); };
  return QStringLiteral("Last loop: %1 %2 · best pass %3 % · last pass %4 %")
      .arg(looped->passes)
      .arg(looped->passes == 1 ? QStringLiteral("pass") : QStringLiteral("passes"))
      .arg(percent(*looped->bestPass), percent(*looped->lastPass));
}

ProgressView::ProgressView(const QString& songTitle, const SongProgress& progress, int barCount, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("progress-view"));
  setWindowTitle(QStringLiteral("Progress"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colors::qcolor(colors::kPanel));
  setPalette(palette);
  setAutoFillBackground(true);

  // The charts start without a parent; adding them to the layout below makes them children of the
  // dialog, which then deletes them.
  shares_ = new SharesChart;
  shares_->setRuns(progress.runs);
  timing_ = new TimingHistogram;
  timing_->setOffsets(progress.lastOffsetsMs);
  missed_ = new MissedBarsStrip;
  missed_->setBars(barCount, progress.missedBars);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(6);
  column->addWidget(textLabel({serifFont(26), colors::qcolor(colors::kText)}, windowTitle()));
  auto* title = textLabel(mutedSmallStyle(), songTitle);
  title->setObjectName(QStringLiteral("progress-song"));
  column->addWidget(title);
  // Adds to the column when called, so the order of the calls and addWidget lines below is the
  // order on screen.
  const auto caption = [&](const QString& text) {
    column->addSpacing(8);
    auto* label = new QLabel(text.toUpper());
    applyTextStyle(label, captionStyle());
    column->addWidget(label);
  };
  caption(QStringLiteral("On time, run by run"));
  column->addWidget(shares_);
  if (const QString passes = passesLine(progress.runs); !passes.isEmpty()) {
    auto* line = textLabel(mutedSmallStyle(), passes);
    line->setObjectName(QStringLiteral("progress-passes"));
    column->addWidget(line);
  }
  caption(QStringLiteral("Timing of the last run"));
  column->addWidget(timing_);
  caption(QStringLiteral("Bars missed most in the last ten runs"));
  column->addWidget(missed_);
  resize(620, 560);
}

}  // namespace kestrum
