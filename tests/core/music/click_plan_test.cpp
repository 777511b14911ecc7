/*
 * Drives a ClickPlan the way a running display would: a cue describes the playhead, next() returns
 * the clicks coming up, and the tests compare them with the beats a player should hear. The plan
 * remembers what it has already handed out, so one object must see a run's cues in order, and a
 * new run needs a new object. The second test feeds it hand-made cues instead, to see when earlier
 * clicks are withdrawn.
 */
#include "core/music/click_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrum {
namespace {

std::vector<SongBar> barsOf(int count, int startMs, int barMs, int beats = 4) {
  std::vector<SongBar> bars;
  for (int i = 0; i < count; ++i) bars.push_back({startMs + i * barMs, startMs + (i + 1) * barMs, beats});
  return bars;
}

struct Heard {
  double atMs;  // real ms after the press
  bool accent;
  bool operator==(const Heard&) const = default;
};

// Frames every 16.7 ms (with one long stall) while the playhead runs from the press, wrapping in the
// loop; every planned click placed on the real time line.
std::vector<Heard> playFrames(ClickPlan& plan, ClickCue cue, const std::vector<SongBar>& bars, double untilMs) {
  std::vector<Heard> heard;
  const double startMs = cue.positionMs;
  // The frame at 60 * 16.7 = 1002 ms is the one that stalls; the next comes at 1092.
  for (double t = 0; t < untilMs; t += (t > 1000 && t < 1017 ? 90 : 16.7)) {
    double song = startMs + t * cue.speed;
    // The position is worked out afresh from the press, so no error builds up over the frames. In
    // the loop 2400 to 4800, real time 7200 gives 2400 + fmod(2400, 2400) = 2400. The epoch stays
    // as it is, since a wrap must not cancel clicks as a jump does.
    if (cue.loop && song >= cue.loop->endMs) song = cue.loop->startMs + std::fmod(song - cue.loop->endMs, cue.loop->lengthMs());
    cue.positionMs = song;
    const ClickPlan::Plan next = plan.next(cue, bars, 100);
    EXPECT_FALSE(next.cancel) << t;
    for (const PlannedClick& c : next.clicks) heard.push_back({std::round((t + c.inMs) * 10) / 10, c.accent});
  }
  return heard;
}

TEST(ClickPlanTest, EveryCountInAndMetronomeBeatIsPlannedOnceForTheMomentItIsHeard) {
  struct Case {
    const char* what;
    double speed;
    bool metronome;
    std::optional<LoopRange> loop;
    double untilMs;
    std::vector<Heard> expected;
  };
  // 100 bpm: beats of 600 ms; the count-in runs 0 to 2400, the song's bars from 2400.
  const Case cases[] = {
      {"count-in alone", 1.0, false, std::nullopt, 4000,
       {{0, true}, {600, false}, {1200, false}, {1800, false}}},
      {"count-in, then the metronome", 1.0, true, std::nullopt, 4000,
       {{0, true}, {600, false}, {1200, false}, {1800, false}, {2400, true}, {3000, false}, {3600, false}}},
      {"half speed", 0.5, true, std::nullopt, 5500,
       {{0, true}, {1200, false}, {2400, false}, {3600, false}, {4800, true}}},
      {"a loop of one bar wraps to its first beat", 1.0, true, LoopRange{2400, 4800}, 7300,
       {{0, true}, {600, false}, {1200, false}, {1800, false}, {2400, true}, {3000, false}, {3600, false},
        {4200, false}, {4800, true}, {5400, false}, {6000, false}, {6600, false}, {7200, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClickPlan plan;
    ClickCue cue;
    cue.playing = true;
    cue.positionMs = 0;
    cue.speed = c.speed;
    cue.loop = c.loop;
    cue.countIn = CountIn{0, 2400};
    cue.metronome = c.metronome;
    std::vector<Heard> heard = playFrames(plan, cue, barsOf(4, 2400, 2400), c.untilMs);
    ASSERT_EQ(heard.size(), c.expected.size());
    // Times were rounded to a tenth of a millisecond, hence the tolerance; a beat planned twice or
    // left out already fails the size check above.
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_NEAR(heard[i].atMs, c.expected[i].atMs, 0.05) << i;
      EXPECT_EQ(heard[i].accent, c.expected[i].accent) << i;
    }
  }
}

TEST(ClickPlanTest, AJumpAPauseOrTheMetronomeSwitchedCancelsWhatWasPlanned) {
  const std::vector<SongBar> bars = barsOf(4, 0, 2400);
  ClickPlan plan;
  ClickCue cue;
  cue.playing = true;
  cue.metronome = true;
  cue.positionMs = 550;
  ClickPlan::Plan next = plan.next(cue, bars, 100);
  EXPECT_FALSE(next.cancel);
  EXPECT_EQ(next.clicks, (std::vector<PlannedClick>{{50, false, true}}));
  EXPECT_TRUE(plan.next(cue, bars, 100).clicks.empty());  // planned once

  // The new epoch marks the move as a jump. The bar starting at 2400 is 50 ms ahead, so its click
  // is accented, unlike the one at 600.
  cue.epoch = 1;  // a jump to 2350
  cue.positionMs = 2350;
  next = plan.next(cue, bars, 100);
  EXPECT_TRUE(next.cancel);
  EXPECT_EQ(next.clicks, (std::vector<PlannedClick>{{50, true, true}}));

  cue.metronome = false;
  next = plan.next(cue, bars, 100);
  EXPECT_TRUE(next.cancel);
  EXPECT_TRUE(next.clicks.empty());

  cue.metronome = true;
  cue.playing = false;
  // This result is dropped because the check is on the call after it, which sees the same stopped
  // cue.
  plan.next(cue, bars, 100);
  next = plan.next(cue, bars, 100);
  EXPECT_FALSE(next.cancel);  // nothing left to cancel
  EXPECT_TRUE(next.clicks.empty());
}

}  // namespace
}  // namespace kestrum
