/*
 * Checks the numbers that lay out the stage and the colour helpers its painters draw with. Metrics
 * come either from an aggregate with a speed given by hand, or from forSong, which derives the
 * speed from the gaps between a timeline's moments. Expected values are written out as pixels or
 * recomputed in the test, so a change to a margin, gap or limit has to be made here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_metrics.h"
#include "core/data/settings.h"
#include "core/music/song_timeline.h"

namespace kestrum {
namespace {

// One single note per start time, on string 1.
SongTimeline timelineAt(const std::vector<int>& timesMs, Instrument instrument) {
  std::vector<TabNote> notes;
  // The times must differ for each to become a moment with a gap of its own.
  for (int t : timesMs) notes.push_back({t, 1, 0, 100, 64, {}});
  return SongTimeline(TabSong("t", 100, std::move(notes), instrument));
}

TEST(StageMetrics, StringsAreCentredBetweenTheMargins) {
  const StageMetrics guitar{Instrument::guitar, {1000, kStageHeight}, 170};
  const StageMetrics bass{Instrument::bass, {1000, kStageHeight}, 170};
  for (int n = 1; n <= 6; ++n) EXPECT_DOUBLE_EQ(guitar.stringY(n), 65 + 44 * (n - 1));
  EXPECT_DOUBLE_EQ(guitar.bottomStringY(), 285);
  // Four strings 62 px apart share the centre line of the guitar's six: (82 + 268) / 2 = (65 +
  // 285) / 2 = 175.
  const double bassY[] = {82, 144, 206, 268};
  for (int n = 1; n <= 4; ++n) EXPECT_DOUBLE_EQ(bass.stringY(n), bassY[n - 1]);
  EXPECT_DOUBLE_EQ(guitar.noteRadius(), 16);
  EXPECT_DOUBLE_EQ(bass.noteRadius(), 20);
  EXPECT_DOUBLE_EQ(guitar.playheadX(), 200);
}

TEST(StageMetrics, ScrollSpeedFollowsTheTightGap) {
  struct Case {
    std::vector<int> timesMs;
    Instrument instrument;
    double speed;
  };
  // Twenty gaps: a 30 ms grace note, one of 120 and eighteen of 500; the second smallest counts.
  std::vector<int> twentyGaps = {0, 30, 150};
  for (int k = 1; k <= 18; ++k) twentyGaps.push_back(150 + 500 * k);
  // At 100 ms a guitar's 32 px disc plus 4 px of air needs 36 / 0.1 = 360 px/s. At 500 ms that is
  // only 72, raised to 170; at 50 ms it is 720, cut to 420. The twenty gaps give 36 / 0.12 = 300.
  // With no gap at all the lower limit holds.
  const std::vector<Case> cases = {
      {{}, Instrument::guitar, 170},
      {{0}, Instrument::guitar, 170},
      {{0, 100}, Instrument::guitar, 360},
      {{0, 100}, Instrument::bass, 420},  // 440 clamped
      {{0, 50}, Instrument::guitar, 420},
      {{0, 500}, Instrument::guitar, 170},
      {twentyGaps, Instrument::guitar, 300},
  };
  for (const Case& c : cases) {
    const SongTimeline timeline = timelineAt(c.timesMs, c.instrument);
    const StageMetrics metrics = StageMetrics::forSong(timeline, {1280, kStageHeight});
    EXPECT_NEAR(metrics.scrollSpeed, c.speed, 1e-9) << c.timesMs.size() << " moments";
  }
}

TEST(StageMetrics, StringsDiscsAndSpeedGrowWithTheStageWithinLimits) {
  struct Case {
    double height;
    double scale;
  };
  const SongTimeline timeline = timelineAt({0, 100}, Instrument::guitar);
  for (const Case c : {Case{150, 0.7}, Case{220, 0.7}, Case{kStageHeight, 1}, Case{504, 1.5},
                       Case{600, 1.6}, Case{900, 1.6}}) {
    const StageMetrics m = StageMetrics::forSong(timeline, {1280, c.height});
    EXPECT_DOUBLE_EQ(m.scale(), c.scale) << c.height;
    EXPECT_DOUBLE_EQ(m.stringGap(), 44 * c.scale) << c.height;
    // Discs stop growing at 1.25 while the string gap goes on to 1.6. At height 504 the gap is 66
    // but the radius 20, so the speed is (40 + 4) * 10 = 440, inside 255 to 630.
    const double disc = std::min(c.scale, 1.25);
    EXPECT_DOUBLE_EQ(m.noteRadius(), 16 * disc) << c.height;
    // Discs 100 ms apart stay 4 px apart, within the scaled limits of the speed.
    EXPECT_NEAR(m.scrollSpeed, std::clamp((32 * disc + 4) * 10, 170 * c.scale, 420 * c.scale), 1e-9) << c.height;
    // The strings, their discs and the margins fit the stage once it is at least its least height.
    if (c.height >= kStageMinHeight) {
      EXPECT_GE(m.topStringY() - m.noteRadius(), m.topMargin() / 2) << c.height;
      EXPECT_LE(m.bottomStringY() + m.bottomMargin(), c.height + 1e-9) << c.height;
    }
  }
}

TEST(StageMetrics, EqualityCoversInstrumentSizeAndSpeed) {
  const StageMetrics a{Instrument::guitar, {1280, kStageHeight}, 360};
  StageMetrics b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<StageMetrics>{}(a), std::hash<StageMetrics>{}(b));
  b.size.setWidth(1281);
  EXPECT_NE(a, b);
  // Starting again from a leaves one differing field per check.
  b = a;
  b.instrument = Instrument::bass;
  EXPECT_NE(a, b);
  b = a;
  b.scrollSpeed = 361;
  EXPECT_NE(a, b);
}

TEST(StageColors, ShadeMovesTowardsOpaqueWhiteOrBlack) {
  EXPECT_EQ(shade(0xFF000000, 0.5), 0xFF808080u);
  EXPECT_EQ(shade(0xFF3B82F6, -1), 0xFF000000u);
  // Alpha moves along with the colour channels, so a transparent start ends opaque; an amount of 0
  // leaves alpha as it was.
  EXPECT_EQ(shade(0x00FFFFFF, -1), 0xFF000000u);
  EXPECT_EQ(shade(0x803B82F6, 0), 0x803B82F6u);
  EXPECT_EQ(shade(0x00000000, 1), 0xFFFFFFFFu);
}

TEST(StageColors, LightWoodIsDecidedByTheColour) {
  const auto themes = neckThemes();
  EXPECT_NEAR(relativeLuminance(themes[0].wood), 0.014, 0.002);
  EXPECT_NEAR(relativeLuminance(themes[1].wood), 0.048, 0.002);
  EXPECT_NEAR(relativeLuminance(themes[2].wood), 0.58, 0.01);
  EXPECT_FALSE(isLightWood(themes[0].wood));
  EXPECT_FALSE(isLightWood(themes[1].wood));
  EXPECT_TRUE(isLightWood(themes[2].wood));
}

}  // namespace
}  // namespace kestrum
