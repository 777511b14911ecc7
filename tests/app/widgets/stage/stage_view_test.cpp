/*
 * Drives real widgets through the Qt event loop and judges them by paint counters, grabbed pixels
 * and callbacks. A practice run is changed from outside, the events are left to settle, and then
 * the view is asked what it painted, which ink it holds or where its strings lie. Counts are
 * compared with a value read just before the change, since the number of paints on showing is up
 * to the platform. The last tests grab the room background and the glass panel in the same way.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include "app/widgets/room.h"
#include "app/widgets/stage/play_through.h"
#include "app/widgets/stage/stage_view.h"
#include "core/data/demo_song.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"

namespace kestrum {
namespace {

// Runs the loop for at least ms, not just until it is idle, so that a paint which should not come
// has time to show up in the counters.
void settle(int ms = 50) {
  QElapsedTimer timer;
  timer.start();
  do QApplication::processEvents(QEventLoop::AllEvents, 5);
  while (timer.elapsed() < ms);
}

// Compares each colour channel by itself and ignores alpha.
bool near(QRgb a, QRgb b, int tolerance = 6) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct ShownStage {
  explicit ShownStage(Instrument instrument = Instrument::guitar)
      : run(warmUpFor(instrument)), view(&run, neckThemes()[0]) {
    view.resize(1280, static_cast<int>(kStageHeight));
    view.show();
    settle();
  }
  // The run is declared before the view, which holds a pointer to it: it is built first and
  // destroyed last.
  PracticeRun run;
  StageView view;
};

TEST(StageView, PaintsOnlyWhenTheRunTicks) {
  ShownStage stage;
  const int shown = stage.view.framesPainted();
  ASSERT_GE(shown, 1);
  settle(120);
  EXPECT_EQ(stage.view.framesPainted(), shown) << "a paused run without effects paints nothing";

  stage.run.play();
  playThrough(stage.run, 0);
  const HeardPluck pluck{0, 55};
  playThrough(stage.run, 40, std::span(&pluck, 1));
  stage.run.pause();
  ASSERT_TRUE(stage.run.needsFrames()) << "the pluck's effect is alive";
  settle();
  const int paused = stage.view.framesPainted();
  // A paused run still takes clock time for its effects: 16 ms here is about one frame, and the
  // full second further down outlasts the pluck.
  stage.run.advance(PracticeRun::Micros(16000));
  settle();
  EXPECT_GT(stage.view.framesPainted(), paused) << "frames go on until the effect expires";

  stage.run.advance(PracticeRun::Micros(1000000));
  ASSERT_FALSE(stage.run.needsFrames());
  settle();
  const int expired = stage.view.framesPainted();
  settle(120);
  EXPECT_EQ(stage.view.framesPainted(), expired);
}

TEST(StageView, ResizeMovesThePlayheadAndKeepsSpeedAndInk) {
  ShownStage stage;
  const auto ink = stage.view.ink();
  const double speed = stage.view.metrics().scrollSpeed;
  stage.view.resize(1500, static_cast<int>(kStageHeight));
  settle();
  // The playhead stands at a fifth of the width, 1500 / 5 = 300. The height is unchanged, so the
  // disc size and speed have no reason to move.
  EXPECT_DOUBLE_EQ(stage.view.metrics().playheadX(), 300);
  EXPECT_DOUBLE_EQ(stage.view.metrics().scrollSpeed, speed);
  EXPECT_EQ(stage.view.ink(), ink);
  const QImage frame = stage.view.grab().toImage();
  // Row 87 is halfway between the first two strings, at 65 and 109, so neither covers the
  // playhead's line.
  EXPECT_TRUE(near(frame.pixel(300, 87), 0xFFF1C97C, 12)) << std::hex << frame.pixel(300, 87);
}

TEST(StageView, ThemeChangeRepaintsTheBoardWithAFreshInk) {
  ShownStage stage;
  const auto ebony = stage.view.ink();
  const int boards = stage.view.boardsPainted();
  stage.view.setTheme(neckThemes()[2]);
  // Each theme is settled by itself, so that it gets its own board paint; the count of two at the
  // end depends on this.
  settle();
  EXPECT_EQ(stage.view.ink()->theme().name, "Maple");
  EXPECT_EQ(stage.view.boardsPainted(), boards + 1);
  stage.view.setTheme(neckThemes()[0]);
  settle();
  EXPECT_EQ(stage.view.ink()->theme().name, "Ebony");
  EXPECT_NE(stage.view.ink(), ebony) << "inks are not kept per theme";

  stage.run.seek(600);
  settle();
  EXPECT_EQ(stage.view.boardsPainted(), boards + 2) << "the board is not redrawn per frame";
}

TEST(StageView, InstrumentChangeBuildsANewInk) {
  ShownStage stage;
  stage.run.load(warmUpFor(Instrument::bass));
  settle();
  EXPECT_DOUBLE_EQ(stage.view.ink()->radius(), 20);
  EXPECT_DOUBLE_EQ(stage.view.metrics().stringY(4), 268);
}

TEST(StageView, HighlightShowsTheGoldBorder) {
  ShownStage stage;
  const int y = static_cast<int>(kStageHeight / 2);
  EXPECT_FALSE(near(stage.view.grab().toImage().pixel(1, y), 0xFFE4B15A));
  stage.view.setHighlighted(true);
  // No settling is needed, as grab renders the widget at once.
  EXPECT_TRUE(near(stage.view.grab().toImage().pixel(1, y), 0xFFE4B15A));
}

TEST(StageView, ADragAcrossTheStageGivesTheSongTimesUnderItsEnds) {
  ShownStage stage;
  std::vector<std::pair<double, double>> spans;
  stage.view.onSpan = [&](double from, double to) { spans.emplace_back(from, to); };
  const StageMetrics& m = stage.view.metrics();
  const double at = stage.run.positionMs();
  // Inverts the stage's placing of moments: x = 256, a fifth of 1280, is the current position, and
  // 900 lies 644 px later in the song. The run is not playing, so the position read beforehand
  // still holds at the release.
  const auto msAt = [&](int x) { return at + (x - m.playheadX()) / m.scrollSpeed * 1000; };
  const int y = static_cast<int>(m.stringY(3));
  QTest::mousePress(&stage.view, Qt::LeftButton, {}, QPoint(900, y));
  QTest::mouseMove(&stage.view, QPoint(600, y));
  // Grabbed before the release, while the span reaches from 900 back to 600; the point compared
  // below, x = 750, lies inside it and above the strings.
  const QImage dragging = stage.view.grab().toImage();
  QTest::mouseRelease(&stage.view, Qt::LeftButton, {}, QPoint(400, y));
  ASSERT_EQ(spans.size(), 1u);
  // The times come in the order of the drag, press first, so a drag to the left gives a first time
  // later than the second.
  EXPECT_NEAR(spans[0].first, msAt(900), 1e-6);
  EXPECT_NEAR(spans[0].second, msAt(400), 1e-6);
  // While it is held the span is shaded gold: warmer than the same place after the drag.
  settle();
  const QImage after = stage.view.grab().toImage();
  const QPoint inside(750, 20);
  EXPECT_GT(qRed(dragging.pixel(inside)) - qBlue(dragging.pixel(inside)), qRed(after.pixel(inside)) - qBlue(after.pixel(inside)));

  QTest::mouseClick(&stage.view, Qt::LeftButton, {}, QPoint(700, y));  // a click is no span
  EXPECT_EQ(spans.size(), 1u);
}

TEST(Room, GlowsWarmAboveTheMiddle) {
  Room room;
  room.resize(400, 300);
  const QImage image = room.grab().toImage();
  EXPECT_TRUE(near(image.pixel(200, 97), 0xFF29241D, 2)) << std::hex << image.pixel(200, 97);
  // The bottom left corner must be darker than the glow.
  EXPECT_LT(qGray(image.pixel(5, 295)), qGray(image.pixel(200, 97)));
}

TEST(GlassPanel, LitEdgeDarkFaceAndADropShadow) {
  QWidget page;
  page.resize(500, 300);
  page.setAutoFillBackground(true);
  page.setPalette(QPalette(QColor(0xFF808080)));
  auto* panel = new GlassPanel(nullptr, 12, &page);
  panel->setGeometry(100, 50, 300, 100);
  page.show();
  settle();
  // The page is grabbed, not the panel, because the shadow falls outside the panel's rectangle.
  // The panel covers rows 50 to 149: row 50 is its lit edge, 100 its face, 158 the shadow, and by
  // 290 the page's own grey is back.
  const QImage image = page.grab().toImage();
  EXPECT_TRUE(near(image.pixel(250, 50), 0xFF5A5046, 3)) << std::hex << image.pixel(250, 50);
  EXPECT_TRUE(near(image.pixel(250, 100), 0xFF231E19, 3)) << std::hex << image.pixel(250, 100);
  EXPECT_LT(qGray(image.pixel(250, 158)), 0x80 - 10) << "shadow below the panel";
  EXPECT_TRUE(near(image.pixel(250, 290), 0xFF808080, 1));
}

}  // namespace
}  // namespace kestrum
