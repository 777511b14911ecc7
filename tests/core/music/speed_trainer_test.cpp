/*
 * Checks a trainer that is told the score of each pass of a loop and answers with a new speed, or
 * nothing to keep the current one. It carries a count of clean passes in a row from one call to
 * the next, so the order of passes matters. Enough clean passes raise the speed by a step of 5 %,
 * and a pass with too few notes on time lowers it, within 50 % and 100 %. The texts shown to the
 * player are built from the same parameters.
 */
#include "core/music/speed_trainer.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

// A pass at a speed with these counts (on time, early, late, missed) and strays.
PassScore pass(double speed, int onTime, int early = 0, int late = 0, int missed = 0, int strays = 0) {
  return {speed, {onTime, early, late, missed}, strays};
}

TEST(SpeedTrainer, RisesAfterCleanPassesInARowAndFallsAfterAPoorOne) {
  struct Step {
    PassScore pass;
    // Empty when the speed stays as it is.
    std::optional<double> next;
    int row;  // clean passes in a row after it
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Poor is strictly under 60 % on time: 5 of 10 lowers the speed, 6 of 10 does not. A third clean
  // pass at 100 % gives no new speed but still sets the row back to 0. From 0.62 the nearest step
  // is 0.6, so a poor pass leads to 0.55.
  const Case cases[] = {
      {"three clean passes raise a step",
       {{pass(0.7, 8), {}, 1}, {pass(0.7, 8), {}, 2}, {pass(0.7, 8), 0.75, 0}, {pass(0.75, 8), {}, 1}}},
      {"one late note breaks the row",
       {{pass(0.7, 8), {}, 1}, {pass(0.7, 7, 0, 1), {}, 0}, {pass(0.7, 8), {}, 1}, {pass(0.7, 8), {}, 2},
        {pass(0.7, 8), 0.75, 0}}},
      {"early and missed notes are not clean either",
       {{pass(0.8, 7, 1), {}, 0}, {pass(0.8, 7, 0, 0, 1), {}, 0}}},
      {"a stray alone leaves a pass clean", {{pass(0.8, 8, 0, 0, 0, 2), {}, 1}}},
      {"a poor pass lowers a step", {{pass(0.8, 8), {}, 1}, {pass(0.8, 5, 1, 1, 3), 0.75, 0}}},
      {"60 % on time is not poor, just not clean", {{pass(0.8, 6, 2, 0, 2), {}, 0}}},
      {"never past 100 %", {{pass(1.0, 8), {}, 1}, {pass(1.0, 8), {}, 2}, {pass(1.0, 8), {}, 0}}},
      {"95 % rises to 100 %", {{pass(0.95, 8), {}, 1}, {pass(0.95, 8), {}, 2}, {pass(0.95, 8), 1.0, 0}}},
      {"never under 50 %", {{pass(0.5, 1, 0, 0, 7), {}, 0}}},
      {"55 % falls to 50 %", {{pass(0.55, 1, 0, 0, 7), 0.5, 0}}},
      {"a pass where nothing was heard changes nothing and breaks the row",
       {{pass(0.7, 8), {}, 1}, {pass(0.7, 0, 0, 0, 8), {}, 0}, {pass(0.7, 8), {}, 1}}},
      {"the player's own speed change starts the row again",
       {{pass(0.7, 8), {}, 1}, {pass(0.7, 8), {}, 2}, {pass(0.65, 8), {}, 1}, {pass(0.65, 8), {}, 2},
        {pass(0.65, 8), 0.7, 0}}},
      {"a speed off the steps moves from the nearest step", {{pass(0.62, 1, 0, 0, 9), 0.55, 0}}},
  };
  for (const Case& c : cases) {
    // A fresh trainer per case, because the row would otherwise run on from the case before.
    SpeedTrainer trainer;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The speeds are compared exactly, so a step must give the same double as the literal, such
      // as 0.75, without drift from repeated adding.
      EXPECT_EQ(trainer.passEnded(s.pass), s.next) << c.what << ", pass " << i + 1;
      EXPECT_EQ(trainer.cleanInARow(), s.row) << c.what << ", pass " << i + 1;
    }
  }
}

TEST(SpeedTrainer, ItsThresholdsAreItsParamsAndAResetStartsTheRowAgain) {
  // The clean passes needed come first, then the share on time under which a pass is poor. 8 of 9
  // on time is 89 %, poor here but not by the default of 60 %.
  SpeedTrainer strict({1, 0.9});
  EXPECT_EQ(strict.passEnded(pass(0.6, 4)), 0.65) << "one clean pass is enough";
  EXPECT_EQ(strict.passEnded(pass(0.65, 8, 1)), 0.6) << "under 90 % on time is poor";

  SpeedTrainer trainer;
  trainer.passEnded(pass(0.7, 8));
  trainer.passEnded(pass(0.7, 8));
  // Without this the next clean pass would be the third and raise the speed to 0.75; after it, the
  // pass counts as the first.
  trainer.reset();  // another loop
  EXPECT_EQ(trainer.passEnded(pass(0.7, 8)), std::nullopt);
  EXPECT_EQ(trainer.cleanInARow(), 1);
}

TEST(SpeedTrainer, TellsThePlayerWhy) {
  const SpeedTrainerParams params;
  // The old speed comes first and the new one second; which is larger picks the text. The numbers
  // follow the parameters, and a single pass drops the plural and the words about a row.
  EXPECT_EQ(trainedSpeedText(0.75, 0.8, params), "Speed up to 80 %: 3 clean passes in a row.");
  EXPECT_EQ(trainedSpeedText(0.8, 0.75, params), "Speed down to 75 %: under 60 % on time in that pass.");
  EXPECT_EQ(trainedSpeedText(0.5, 0.55, {1, 0.5}), "Speed up to 55 %: 1 clean pass.");
  EXPECT_EQ(speedTrainerTip(params), "Speed trainer: while looping, 5 % faster after 3 clean passes (every note on "
                                     "time), 5 % slower after a pass under 60 % on time");
}

}  // namespace
}  // namespace kestrum
