/*
 * Checks the strip that shows the last heard note with its mark, a timing gauge and the streak.
 * The text helpers are tested as plain functions; the widget is tested by driving a PracticeRun
 * and searching regions of a snapshot for the expected colours. The strip reads the run through a
 * pointer, so plucks and playback reach it without further calls. Animations are found by object
 * name and moved by hand, which spares the tests from waiting.
 */
#include "app/widgets/practice/feedback_strip.h"

#include <gtest/gtest.h>

#include <QVariantAnimation>

#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "run_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

QColor qc(std::uint32_t argb) { return colors::qcolor(argb); }

TEST(FeedbackStripText, FiguresAndWords) {
  EXPECT_EQ(heardText(60), "C4");
  EXPECT_EQ(heardText(61), "C#4");
  EXPECT_EQ(heardText(std::nullopt), "\u2013");
  EXPECT_EQ(markText(ScoreMark::hit), "Hit");
  EXPECT_EQ(markText(ScoreMark::early), "Early");
  EXPECT_EQ(markText(ScoreMark::late), "Late");
  EXPECT_EQ(markText(ScoreMark::miss), "Miss");

  struct Case {
    std::optional<double> offset;
    const char* words;
    std::uint32_t color;
    double fraction;
  };
  // The fraction is the offset over 250, held between -1 and 1: -23.6 gives -0.0944 and 400 gives
  // 1. The words use whole milliseconds, so 0.49 rounds to 0 and reads as on the beat. Exactly 80
  // is still green, while -80.5 is gold.
  const Case cases[] = {
      {std::nullopt, "\u2013", colors::kDim, 0},
      {-0.4, "On the beat", colors::kGood, -0.0016},
      {0.49, "On the beat", colors::kGood, 0.00196},
      {-23.6, "24 ms early", colors::kGood, -0.0944},
      {23.2, "23 ms late", colors::kGood, 0.0928},
      {80, "80 ms late", colors::kGood, 0.32},
      {-80.5, "81 ms early", colors::kAccent, -0.322},
      {120, "120 ms late", colors::kAccent, 0.48},
      {250, "250 ms late", colors::kAccent, 1},
      {-250, "250 ms early", colors::kAccent, -1},
      {400, "400 ms late", colors::kAccent, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(timingWords(c.offset), QString::fromUtf8(c.words));
    EXPECT_EQ(timingColor(c.offset), qc(c.color));
    // Without an offset there is no position on the gauge, so the fraction listed for that case is
    // not used.
    if (c.offset) {
      EXPECT_NEAR(gaugeFraction(*c.offset), c.fraction, 1e-9);
    }
  }

  // An empty summary gives a dash, as there is nothing to divide by. Otherwise hits are taken over
  // the total: 3 of 3 + 1 is 75%, and 2 of 2 + 1 rounds to 67%.
  EXPECT_EQ(onTimeText(RunSummary{}), "\u2013");
  EXPECT_EQ(onTimeText(RunSummary{3, 0, 0, 1}), "75%");
  EXPECT_EQ(onTimeText(RunSummary{2, 1, 0, 0}), "67%");
  EXPECT_EQ(onTimeText(RunSummary{0, 0, 0, 4}), "0%");
}

// Areas of the figures, from the panel's edge (1), the padding (22) and the fixed widths.
const QRect kHeard(23, 0, 132, 200);
// The first figure starts at 1 + 22 = 23, and 37 pixels separate neighbours: 23 + 132 + 37 = 192
// here, then 192 + 124 + 37 = 353 for the streak.
const QRect kGauge(192, 0, 124, 200);
const QRect kStreak(353, 0, 76, 200);

struct Strip {
  // The run comes before the strip that points to it. After 6000 there is one more moment at 8000,
  // so playing on to 7000 does not reach the end of the notes.
  PracticeRun run{singles({0, 600, 1200, 1800, 2400, 3000, 3600, 4200, 4800, 5400, 6000, 8000})};
  FeedbackStrip strip{&run};
  Strip() { strip.adjustSize(); }
  QImage image() { return snapshot(strip); }
};

TEST(FeedbackStrip, BeforeAnythingIsPlayed) {
  Strip s;
  const QImage image = s.image();
  EXPECT_GT(countNear(image, kHeard, qc(colors::kDim), 12), 10) << "dimmed dash";
  EXPECT_EQ(countNear(image, kHeard, qc(colors::kText), 12), 0);
  EXPECT_EQ(countNear(image, kHeard, qc(colors::kBad), 12), 0) << "no pill";
  // The dot is green or gold depending on the offset, so both colours are searched before claiming
  // that there is none.
  EXPECT_FALSE(findBlock(image, kGauge, qc(colors::kGood)));
  EXPECT_FALSE(findBlock(image, kGauge, qc(colors::kAccent)));
  EXPECT_GT(countNear(image, kStreak, qc(colors::kText), 12), 10) << "0 in the streak";
}

TEST(FeedbackStrip, DotSitsAtTheEndsOfTheGaugeAndGoesOnAMiss) {
  Strip s;
  s.run.play();
  playTo(s.run, 600);
  s.run.pluck(60, -250);  // placed 250 ms late
  auto dot = findBlock(s.image(), kGauge, qc(colors::kAccent));
  ASSERT_TRUE(dot);
  // At fraction 1 the dot's centre stays 5 pixels inside the gauge, at 192 + 124 - 5 = 311; at -1
  // it is 192 + 5 = 197.
  EXPECT_NEAR(dot->x(), kGauge.left() + 124 - 5, 1);
  EXPECT_GT(countNear(s.image(), kHeard, qc(colors::kText), 12), 10) << "C4 is no longer dim";

  s.run.pluck(60, 250);  // 250 ms early, a second good mark for the moment at 1200
  auto glide = s.strip.findChild<QVariantAnimation*>("timing-glide");
  ASSERT_TRUE(glide);
  EXPECT_NEAR(findBlock(s.image(), kGauge, qc(colors::kAccent))->x(), dot->x(), 1)
      << "the glide starts where the dot was";
  // Jumps to the end of the glide, where the dot has to stand at the early side.
  glide->setCurrentTime(glide->duration());
  EXPECT_NEAR(findBlock(s.image(), kGauge, qc(colors::kAccent))->x(), kGauge.left() + 5, 1);

  s.run.pluck(64, 0);  // wrong note at 600
  const QImage image = s.image();
  EXPECT_EQ(s.run.lastMark(), ScoreMark::miss);
  EXPECT_GT(countNear(image, kHeard, qc(colors::kBad), 30), 5) << "red Miss pill";
  // A miss has no timing to show, so the dot must go and not stay at its last place.
  EXPECT_FALSE(findBlock(image, kGauge, qc(colors::kAccent)));
  EXPECT_FALSE(findBlock(image, kGauge, qc(colors::kGood)));
}

TEST(FeedbackStrip, TenInARowTurnsGoldAndPopsABrokenStreakDoesNot) {
  Strip s;
  // Hits the moments from 0 to 5400 and leaves the one at 6000 open, to break the streak later.
  playAndHit(s.run, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(s.run.streak(), 10);
  auto pop = s.strip.findChild<QVariantAnimation*>("streak-pop");
  ASSERT_TRUE(pop);
  EXPECT_EQ(pop->state(), QAbstractAnimation::Running);
  // Measured before the animation is moved on, while the number is still enlarged. The settled
  // width is taken afterwards, and their ratio gives the scale.
  const int popped = inkWidth(s.image(), kStreak, qc(colors::kLightAccent));
  pop->setCurrentTime(pop->duration());
  const int settled = inkWidth(s.image(), kStreak, qc(colors::kLightAccent));
  // Stops here if the number was not found, since settled is the divisor below.
  ASSERT_GT(settled, 10);
  EXPECT_NEAR(double(popped) / settled, 1.35, 0.12);

  playTo(s.run, 7000);  // the moment at 6000 is swept as missed
  ASSERT_EQ(s.run.streak(), 0);
  // The change from 10 to 0 must not start the pop again, and the number returns to the plain text
  // colour.
  EXPECT_EQ(pop->state(), QAbstractAnimation::Stopped);
  const QImage image = s.image();
  EXPECT_EQ(countNear(image, kStreak, qc(colors::kLightAccent), 12), 0);
  EXPECT_GT(countNear(image, kStreak, qc(colors::kText), 12), 10);
}

TEST(FeedbackStrip, FollowsTheRunItIsGiven) {
  Strip s;
  PracticeRun other(singles({0}));
  // Plucked before the strip is attached: setRun has to show what the run already holds, not wait
  // for its next change.
  other.pluck(64, 0);
  s.strip.setRun(&other);
  EXPECT_GT(countNear(s.image(), kHeard, qc(colors::kText), 12), 10);
  s.run.pluck(61, 0);  // the old run no longer reaches the strip
  // A pluck without a pitch still notifies the strip, and the heard figure has to keep its full
  // text colour afterwards.
  other.pluck(std::nullopt, 0);
  EXPECT_GT(countNear(s.image(), kHeard, qc(colors::kText), 12), 10);
}

}  // namespace
}  // namespace kestrum
