#include "app/widgets/history/progress_view.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLabel>

#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "app/widgets/history/song_shelf.h"

namespace kestrum {
namespace {

using testing::countNear;
using testing::snapshot;

TEST(TimingHistogram, BinsTheOffsetsAndMarksTheOnTimeWindow) {
  TimingHistogram chart;
  chart.resize(560, 150);
  // −250 and beyond fall in the first bin, +250 and beyond in the last.
  chart.setOffsets({-400, -250, -81, -5, 0, 5, 79, 80, 400});
  std::vector<int> expected(25, 0);
  expected[0] = 2;   // −400, −250
  expected[8] = 1;   // −81 in [−90, −70)
  expected[12] = 3;  // −5, 0, 5 in [−10, 10)
  expected[16] = 2;  // 79, 80 in [70, 90)
  expected[24] = 1;
  EXPECT_EQ(chart.bins(), expected);

  const QImage picture = snapshot(chart);
  const QRectF window = chart.windowRect();
  EXPECT_NEAR(window.center().x(), chart.width() / 2.0 + 18, 1) << "0 ms is halfway along the plot";
  // The centre bin is the tallest, green inside the window; the far bins are gold.
  const QRect centre(int(window.center().x()) - 3, int(window.bottom()) - 20, 6, 10);
  EXPECT_GT(countNear(picture, centre, colors::qcolor(colors::kGood)), 30);
  const int left = int(window.left() - window.width() * 170 / 160) + 3;  // −250 ms, and a little in
  const QRect farLeft(left, int(window.bottom()) - 10, 4, 6);
  EXPECT_GT(countNear(picture, farLeft, colors::qcolor(colors::kAccent)), 10);
}

TEST(MissedBarsStrip, TheBarMissedMostIsTheReddest) {
  MissedBarsStrip strip;
  strip.resize(560, 56);
  strip.setBars(8, {{2, 1}, {5, 4}});
  const QImage picture = snapshot(strip);
  const auto redness = [&](int bar) {  // over a transparent ground, so weighed by the alpha
    const QColor c = picture.pixelColor(strip.cellOf(bar).center().toPoint());
    return (c.red() - c.green()) * c.alphaF();
  };
  EXPECT_GT(redness(5), redness(2));
  EXPECT_GT(redness(2), redness(1) + 20);
  EXPECT_NEAR(redness(1), redness(8), 1) << "bars never missed look alike";
}

TEST(SharesChart, OneLinePerSpeedToTheNearestFivePercent) {
  SharesChart chart;
  chart.resize(560, 190);
  // Older runs were kept at tenths, newer ones at twentieths; a speed read back from the file may be
  // a hair off its step.
  const double speeds[] = {0.7, 0.75, 0.55, 1.0, 0.7499999, 0.55000001, 0.5};
  const double shares[] = {0.9, 0.1, 0.5, 0.3, 0.7, 0.2, 0.95};  // no line crosses another speed's dot
  std::vector<RunPoint> runs;
  for (std::size_t i = 0; i < std::size(speeds); ++i) runs.push_back({static_cast<qint64>(i), speeds[i], shares[i], 0, {}, {}});
  chart.setRuns(runs);
  const std::map<int, std::vector<std::size_t>> expected{{50, {6}}, {55, {2, 5}}, {70, {0}}, {75, {1, 4}}, {100, {3}}};
  EXPECT_EQ(chart.lines(), expected);
  // Each speed's dots in its own colour; a speed between two tens between their colours.
  const QImage picture = snapshot(chart);
  for (const auto& [percent, places] : expected) {
    const QPoint dot = chart.pointAt(places.front()).toPoint();
    EXPECT_EQ(picture.pixelColor(dot), SharesChart::colorFor(percent)) << percent;
  }
  for (int percent : {55, 65, 75, 85, 95}) {
    EXPECT_NE(SharesChart::colorFor(percent), SharesChart::colorFor(percent - 5)) << percent;
    EXPECT_NE(SharesChart::colorFor(percent), SharesChart::colorFor(percent + 5)) << percent;
  }
}

TEST(ProgressView, TheLatestLoopedRunShowsItsBestAndLastPass) {
  const RunPoint through{10, 1.0, 0.8, 0, {}, {}};
  RunPoint once{20, 0.7, 0.6, 1, 0.6, 0.6};
  RunPoint many{30, 0.8, 0.7, 12, 0.915, 0.85};
  struct Case {
    std::vector<RunPoint> runs;
    QString line;
  };
  const Case cases[] = {
      {{}, {}},
      {{through}, {}},
      {{through, once}, "Last loop: 1 pass · best pass 60 % · last pass 60 %"},
      {{many, once, through}, "Last loop: 1 pass · best pass 60 % · last pass 60 %"},
      {{once, many, through}, "Last loop: 12 passes · best pass 92 % · last pass 85 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(passesLine(c.runs), c.line);

  ProgressView view("riff", SongProgress{{once, many}, {}, {}}, 4);
  auto* line = view.findChild<QLabel*>("progress-passes");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text(), cases[4].line);
  ProgressView plain("riff", SongProgress{{through}, {}, {}}, 4);
  EXPECT_FALSE(plain.findChild<QLabel*>("progress-passes"));
}

TEST(SongShelfText, PlayedDays) {
  const QDate today(2026, 12, 15);
  const auto at = [](QDate day) { return QDateTime(day, QTime(9, 30)).toMSecsSinceEpoch(); };
  EXPECT_EQ(playedDayText(at(today), today), "today");
  EXPECT_EQ(playedDayText(at(today.addDays(-1)), today), "yesterday");
  EXPECT_EQ(playedDayText(at(QDate(2026, 3, 2)), today), "2 Mar");
  EXPECT_EQ(playedDayText(at(QDate(2025, 12, 31)), today), "31 Dec 2025");
}

}  // namespace
}  // namespace kestrum
