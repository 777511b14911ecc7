#include "core/music/practice_rules.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(PluckTiming, DelayFallsBackToRouteDefaultThenFifty) {
  EXPECT_EQ(pluckDelayMs(42.0, 20), 42.0);
  EXPECT_EQ(pluckDelayMs(std::nullopt, 20), 20.0);
  EXPECT_EQ(pluckDelayMs(std::nullopt, std::nullopt), 50.0);
  // Heard 30 ms ago, 5 ms after the last frame, with 42 ms stored for the route.
  EXPECT_EQ(pluckLagMs(pluckDelayMs(42.0, 35), 30, 5), 67.0);
}

TEST(LoopRangeFor, BarsWholeSongAndEmptySong) {
  const std::vector<TabNote> notes = {{0, 1, 0, 500, 64, {}}, {3500, 1, 0, 400, 64, {}}};
  const TabSong barless("t", 120, notes, Instrument::guitar);
  const TabSong barred = barless.withCommonTimeBars();  // two bars of 2000 ms
  struct Case {
    const TabSong* song;
    int start;
    std::optional<int> end;
    std::optional<LoopRange> expected;
  };
  const Case cases[] = {
      {&barred, 0, std::nullopt, LoopRange{0, 4000}},
      {&barred, 1, std::nullopt, LoopRange{2000, 4000}},
      {&barred, 0, 0, LoopRange{0, 2000}},
      {&barless, 3, 7, LoopRange{0, 3900}},
  };
  for (const auto& c : cases) EXPECT_EQ(loopRangeFor(*c.song, c.start, c.end), c.expected);
  EXPECT_EQ(loopRangeFor(TabSong(), 0, std::nullopt), std::nullopt);
  // Bars out of order give no range rather than an empty one.
  const TabSong jumbled("t", 120, notes, Instrument::guitar, {{2000, 4000, 4}, {0, 2000, 4}});
  EXPECT_EQ(loopRangeFor(jumbled, 0, 1), std::nullopt);
}

}  // namespace
}  // namespace kestrum
