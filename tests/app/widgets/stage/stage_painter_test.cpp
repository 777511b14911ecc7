#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "app/widgets/stage/play_through.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_painter.h"
#include "core/data/demo_song.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"
#include "../../../support/chord_evidence.h"

namespace kestrum {
namespace {

// A run and its note layer painted over a transparent ground.
struct Stage {
  explicit Stage(TabSong song, double width = 1280)
      : run(std::move(song)),
        metrics(StageMetrics::forSong(run.timeline(), {width, kStageHeight})),
        ink(std::make_shared<const StageInk>(theme, metrics.noteRadius())) {}

  QImage paint() const {
    QImage image(metrics.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    StagePainter(run, metrics, theme, ink).paint(painter, metrics.size);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
  }

  // Where a moment at timeMs sits on the stage.
  double xOf(double timeMs) const {
    return metrics.playheadX() + (timeMs - run.positionMs()) * metrics.scrollSpeed / 1000;
  }

  NeckTheme theme = neckThemes()[0];
  PracticeRun run;
  StageMetrics metrics;
  std::shared_ptr<const StageInk> ink;
};

QRgb mix(QRgb from, QRgb to, double t) {
  auto m = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return qRgb(m(qRed(from), qRed(to)), m(qGreen(from), qGreen(to)), m(qBlue(from), qBlue(to)));
}

bool near(QRgb a, QRgb b, int tolerance = 6) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int countNear(const QImage& image, QRect area, QRgb color) {
  int count = 0;
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qAlpha(image.pixel(x, y)) > 200 && near(image.pixel(x, y), color)) ++count;
  return count;
}

// Notes at the given times on string 1, 500 ms long, fretted by the index finger; no bars.
TabSong notesAt(const std::vector<int>& timesMs) {
  std::vector<TabNote> notes;
  for (int t : timesMs) notes.push_back({t, 1, 1, 500, 65, FrettingFinger::indexFinger});
  return TabSong("t", 100, std::move(notes), Instrument::guitar);
}

TEST(StagePainter, PlayheadCoreLineAtAFifthOfTheWidth) {
  for (double width : {1000.0, 1280.0}) {
    const Stage stage(warmUpFor(Instrument::guitar), width);
    const QImage frame = stage.paint();
    const int px = static_cast<int>(width / 5);
    // The core line's gradient runs from light gold at the top to gold in the middle.
    const double top = stage.metrics.topStringY() - 24, bottom = stage.metrics.bottomStringY() + 24;
    const double t = (87.5 - top) / (bottom - top);
    EXPECT_TRUE(near(frame.pixel(px, 87), mix(0xFFF6D28B, 0xFFE4B15A, t / 0.5), 3))
        << width << ": " << std::hex << frame.pixel(px, 87);
    EXPECT_FALSE(near(frame.pixel(px - 4, 87), frame.pixel(px, 87), 10)) << width;
  }
}

// A disc whose centre is r past the nut is gone; 56 pixels further it is fully there.
TEST(StagePainter, DiscsFadeInFromTheNut) {
  Stage stage(notesAt({0, 60000}));
  const double r = stage.metrics.noteRadius();
  const double v = stage.metrics.scrollSpeed;
  const double y = stage.metrics.stringY(1);
  struct Case {
    double x;
    int alpha;
  };
  for (const Case c : {Case{54 + r, 0}, Case{110 + r, 255}}) {
    stage.run.seek((stage.metrics.playheadX() - c.x) * 1000 / v);
    ASSERT_NEAR(stage.xOf(0), c.x, 1e-6);
    const QImage frame = stage.paint();
    const int x = static_cast<int>(std::lround(c.x));
    EXPECT_EQ(qAlpha(frame.pixel(x, static_cast<int>(y) - 8)), c.alpha) << "disc at " << c.x;
    if (c.alpha == 0) {
      EXPECT_EQ(qAlpha(frame.pixel(x + 30, static_cast<int>(y) - 3)), 0) << "tail";
    }
  }
}

TEST(StagePainter, CountInShowsItsDigitAndBeatDots) {
  Stage stage(warmUpFor(Instrument::guitar));
  stage.run.play();
  const CountIn countIn = *stage.run.countIn();
  const double beat = (countIn.endMs - countIn.startMs) / 4;
  const QPointF c((stage.metrics.playheadX() + 1280) / 2,
                  (stage.metrics.topStringY() + stage.metrics.bottomStringY()) / 2);
  const QRect digit = QRectF(c - QPointF(120, 140), QSizeF(240, 260)).toRect();
  const int dotY = static_cast<int>(stage.metrics.bottomStringY() + 20);
  auto dot = [&](int i) { return QPoint(static_cast<int>(c.x() + (i - 1.5) * 18), dotY); };

  playThrough(stage.run, countIn.startMs + beat / 2);
  QImage frame = stage.paint();
  EXPECT_GT(countNear(frame, digit, 0xFFF6D28B), 300) << "the 4";
  EXPECT_TRUE(near(frame.pixel(dot(0)), 0xFFF6D28B, 3));
  // Later beats: gold at 0.3 over the faint edge of the dark backdrop.
  EXPECT_NEAR(qAlpha(frame.pixel(dot(1))), 88, 4) << "later beats are dim";

  playThrough(stage.run, countIn.endMs + 1);
  ASSERT_FALSE(stage.run.countIn());
  frame = stage.paint();
  EXPECT_EQ(countNear(frame, digit, 0xFFF6D28B), 0);
  EXPECT_EQ(qAlpha(frame.pixel(dot(0))), 0);
}

// Rows where the string body is solid, weighted by alpha: its centre line.
double bodyCentre(const QImage& frame, int x, int from, int to) {
  double sum = 0, weight = 0;
  for (int y = from; y <= to; ++y) {
    const int a = qAlpha(frame.pixel(x, y));
    if (a < 200) continue;
    sum += (y + 0.5) * a;
    weight += a;
  }
  return sum / weight;
}

TEST(StagePainter, PluckedStringSwingsAndDecays) {
  std::vector<TabNote> notes = {{0, 3, 0, 500, 55, {}}, {4000, 1, 0, 500, 64, {}}};
  // 1000 wide, so that no disc or tail lies on the middle column.
  Stage stage(TabSong("t", 100, std::move(notes), Instrument::guitar), 1000);
  const int middle = (50 + 1000) / 2;
  const double y = stage.metrics.stringY(3);
  EXPECT_NEAR(bodyCentre(stage.paint(), middle, y - 8, y + 8), y, 0.05) << "at rest";

  stage.run.play();
  const HeardPluck pluck{0, 55};
  playThrough(stage.run, 0, std::span(&pluck, 1));
  ASSERT_EQ(stage.run.effects().size(), 1u);
  const double born = stage.run.effects().back().bornMs;
  stage.run.advance(PracticeRun::Micros(static_cast<long long>((born + 68 - stage.run.clockMs()) * 1000)));
  // One full swing later it is back where it started, only smaller: (0.6 g + 2.2) e^(-68/150).
  const double swing = (0.6 * 2.0 + 2.2) * std::exp(-68.0 / 150);
  EXPECT_NEAR(bodyCentre(stage.paint(), middle, y - 8, y + 8), y + swing, 0.3);
}

// On a tall stage what moves stays within the rows the painter names (so the stage may repaint
// those alone): rings and sparks round the top and bottom strings, "early" over the top one, a
// chord's name, the bar numbers, frame after frame while the song plays.
TEST(StagePainter, WhatMovesStaysWithinItsRows) {
  std::vector<TabNote> notes = {{1000, 1, 0, 200, 64, {}},
                                {1500, 6, 0, 200, 40, {}},
                                {2000, 1, 3, 200, 67, FrettingFinger::ring},
                                {2500, 6, 3, 200, 43, FrettingFinger::ring}};
  for (auto [string, fret, midi] : {std::tuple{5, 3, 48}, {4, 2, 52}, {3, 0, 55}, {2, 1, 60}, {1, 0, 64}})
    notes.push_back({3000, string, fret, 100, midi, {}});
  const NeckTheme theme = neckThemes()[0];
  PracticeRun run(TabSong("t", 100, std::move(notes), Instrument::guitar).withCommonTimeBars());
  const StageMetrics metrics = StageMetrics::forSong(run.timeline(), {1280, 600});
  const StagePainter painter(run, metrics, theme, std::make_shared<const StageInk>(theme, metrics.noteRadius()));
  ASSERT_GT(painter.movingTop(), kStageCorner);
  ASSERT_LT(painter.movingBottom(), 600 - kStageCorner);
  const HeardPluck plucks[] = {{1000, 64}, {1500, 40}, {1950, 67}, {2560, 43}};
  run.play();
  int frames = 0, highest = 600, lowest = 0;
  for (double at = 900; at <= 3700; at += 50) {
    playThrough(run, at, plucks);
    if (run.countIn()) continue;
    QImage frame(1280, 600, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    painter.paint(p, metrics.size);
    p.end();
    for (int y = 0; y < frame.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      for (int x = 0; x < frame.width(); ++x) {
        if (qAlpha(row[x]) == 0) continue;
        highest = std::min(highest, y);
        lowest = std::max(lowest, y);
      }
    }
    ++frames;
  }
  ASSERT_GT(frames, 40);
  EXPECT_GE(highest, painter.movingTop());
  EXPECT_LE(lowest, painter.movingBottom());
  // And the rows are not much wider than what was painted.
  EXPECT_LT(highest - painter.movingTop(), 24);
  EXPECT_LT(painter.movingBottom() - lowest, 24);
}

TEST(StagePainter, ChordNamesNeverOverlap) {
  // C major twice, 100 ms apart: the pills would come within 8 pixels, so the later one goes.
  std::vector<TabNote> notes;
  for (int t : {1000, 1100})
    for (auto [string, fret, midi] : {std::tuple{5, 3, 48}, {4, 2, 52}, {3, 0, 55}, {2, 1, 60}, {1, 0, 64}})
      notes.push_back({t, string, fret, 100, midi, {}});
  Stage stage(TabSong("t", 100, std::move(notes), Instrument::guitar));
  ASSERT_TRUE(stage.run.timeline().moments()[1].chordName);
  stage.run.seek(0);
  const QImage frame = stage.paint();
  const int pillY = static_cast<int>(stage.metrics.topStringY() - stage.metrics.noteRadius() - 20);
  const int first = static_cast<int>(stage.xOf(1000)), second = static_cast<int>(stage.xOf(1100));
  EXPECT_TRUE(near(frame.pixel(first - 12, pillY), mix(0xFFF6D28B, 0xFFE4B15A, 0.5), 8))
      << std::hex << frame.pixel(first - 12, pillY);
  EXPECT_EQ(qAlpha(frame.pixel(second + 12, pillY)), 0);
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// C3, E3 and G3 struck on time with G3 not ringing: the moment keeps its green mark on the two
// strings that rang, and G3's string shows a miss mark.
TEST(StagePainter, AChordShowsTheStringThatDidNotRing) {
  std::vector<TabNote> notes;
  int string = 5;
  for (int midi : {48, 52, 55}) notes.push_back({2000, string--, 3, 500, midi, FrettingFinger::ring});
  Stage stage(TabSong("c", 100, notes, Instrument::guitar));
  stage.run.play();
  playThrough(stage.run, 2000);
  stage.run.attack(1, 48, 0);
  stage.run.evidence(1, testing::evidenceOfNotes({{48, 1.0f}, {52, 0.8f}}));
  playThrough(stage.run, 2250);  // the pop is over; the moment is still well on the stage
  const QImage frame = stage.paint();
  const int r = static_cast<int>(std::ceil(stage.metrics.noteRadius())) + 8;
  // Each string's own band: its neighbours' marks reach into a square around it.
  const int half = static_cast<int>(std::abs(stage.metrics.stringY(4) - stage.metrics.stringY(5)) / 2) - 1;
  const auto box = [&](int s) {
    const QPoint c(static_cast<int>(std::lround(stage.xOf(2000))), static_cast<int>(std::lround(stage.metrics.stringY(s))));
    return QRect(c - QPoint(r, half), c + QPoint(r, half));
  };
  for (int s : {5, 4}) {
    EXPECT_GT(countNear(frame, box(s), 0xFF3DDC6E), 10) << "string " << s;
    EXPECT_EQ(countNear(frame, box(s), 0xFFE85D75), 0) << "string " << s;
  }
  EXPECT_GT(countNear(frame, box(3), 0xFFE85D75), 10);
  EXPECT_EQ(countNear(frame, box(3), 0xFF3DDC6E), 0);
}

}  // namespace
}  // namespace kestrum
