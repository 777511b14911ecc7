/*
 * Runs a table of times and steps through barStepStartMs and compares the bar start that comes
 * back, with an empty bar list giving no value.
 */
#include "core/music/bar_seek.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(BarSeek, StepsFromTheBarHoldingTheTimeAndStaysWithinTheBars) {
  // A pickup bar of 1000 ms, then bars of 2000 ms.
  const std::vector<SongBar> bars = {{0, 1000, 2}, {1000, 3000}, {3000, 5000}};
  struct Case {
    double at;
    int step;
    double to;
  };
  // 9000 lies past the end and counts as the last bar, so -1 gives 1000.
  const Case cases[] = {
      {0, +1, 1000},    {999, +1, 1000},  {1000, +1, 3000}, {2999, -1, 0},  {3000, -1, 1000},
      {4000, +1, 3000}, {9000, -1, 1000}, {-50, -1, 0},     {1500, +5, 3000}, {1500, 0, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(barStepStartMs(bars, c.at, c.step), c.to) << c.at << " " << c.step;
  EXPECT_EQ(barStepStartMs({}, 100, 1), std::nullopt);
}

}  // namespace
}  // namespace kestrum
