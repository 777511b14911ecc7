#include "core/audio/output_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kPullFrames = 960;  // 20 ms
constexpr std::int64_t kPullUs = 20000;
constexpr std::int64_t kLatencyUs = 10000;

// An output pulled every 20 ms on time, whose reports say each block is heard kLatencyUs after it
// is pulled, plus `offsetUs` (what the report says differently from the truth, or how far the output
// really slipped).
struct Output {
  OutputClock clock{kRate};
  std::int64_t nowUs = 1'000'000;
  double pull(double offsetUs = 0, std::int64_t latencyUs = kLatencyUs) {
    const double heard = clock.pulled(nowUs, latencyUs + std::llround(offsetUs), kPullFrames);
    nowUs += kPullUs;
    return heard;
  }
};

// A server that corrects its time by a millisecond and a half every 1.5 s, while the output plays on
// evenly: the clock holds, moving no faster than a crystal drifts, so what it places keeps its
// distances to well under a sample per beat.
TEST(OutputClock, HoldsThroughTheReportsJitter) {
  Output output;
  const double start = output.pull();
  for (int i = 1; i < 300; ++i) {
    const double jitterUs = (i / 75) % 2 == 1 ? 1500 : -700;
    const double heard = output.pull(jitterUs);
    const double evenUs = start + double(i) * kPullUs;
    EXPECT_LE(std::abs(heard - evenUs), OutputClock::kDriftPpm * 1e-6 * double(i * kPullUs) + 1e-6) << i;
  }
  // Over a beat at 60 bpm the clock moved at most 0.2 ms, however the reports went.
  const double before = output.pull(1500) - double(output.clock.framesPulled() - kPullFrames) * 1e6 / kRate;
  for (int i = 0; i < 49; ++i) output.pull(1500);
  const double after = output.pull(1500) - double(output.clock.framesPulled() - kPullFrames) * 1e6 / kRate;
  EXPECT_LE(std::abs(after - before), 200.0 + 1e-6);
}

// Where the output fell behind (it said it ran dry, it had nothing left, or its report lies farther
// off than the clock keeps to), the clock takes the reports as they come; elsewhere it holds.
TEST(OutputClock, TakesTheReportWhereTheOutputFellBehind) {
  struct Case {
    std::string name;
    bool ranDry;
    double slipUs;
    std::int64_t latencyUs;
    double expectedMoveUs;
  };
  const std::vector<Case> cases = {
      {"said it ran dry", true, 2500, kLatencyUs, 2500},
      {"nothing left to play", false, 0, 0, -kLatencyUs},
      {"a report far off", false, OutputClock::kKeepWithinUs + 500, kLatencyUs, OutputClock::kKeepWithinUs + 500},
      {"a small disagreement, not dry", false, 2500, kLatencyUs, OutputClock::kDriftPpm * 1e-6 * kPullUs},
  };
  for (const Case& c : cases) {
    Output output;
    for (int i = 0; i < 10; ++i) output.pull();
    const double originUs = *output.clock.originUs();
    if (c.ranDry) output.clock.ranDry(2 * kPullUs);
    output.pull(c.slipUs, c.latencyUs);
    EXPECT_NEAR(*output.clock.originUs() - originUs, c.expectedMoveUs, 1e-6) << c.name;
  }
}

// After it ran dry the reports catch up over a few pulls; the clock follows them until the settling
// time has been pulled, then holds again.
TEST(OutputClock, SettlesAfterRunningDryThenHolds) {
  Output output;
  for (int i = 0; i < 10; ++i) output.pull();
  const double originUs = *output.clock.originUs();
  output.clock.ranDry(3 * kPullUs);
  for (double catchingUpUs : {9000.0, 13000.0, 14000.0}) output.pull(catchingUpUs);
  EXPECT_NEAR(*output.clock.originUs() - originUs, 14000, 1e-6);
  output.pull(15500);  // settled: a later disagreement is jitter again
  EXPECT_NEAR(*output.clock.originUs() - originUs, 14000 + OutputClock::kDriftPpm * 1e-6 * kPullUs, 1e-6);
}

// A device whose crystal runs 100 ppm slow is followed.
TEST(OutputClock, FollowsACrystalsDrift) {
  Output output;
  for (int i = 0; i < 3000; ++i) output.pull(100e-6 * double(i * kPullUs));
  const double driftedUs = 100e-6 * 2999.0 * kPullUs;
  EXPECT_NEAR(*output.clock.originUs() - (1'000'000.0 + kLatencyUs), driftedUs, 20.0);
}

TEST(OutputClock, RefusesARateBelowOne) { EXPECT_THROW(OutputClock(0), std::invalid_argument); }

}  // namespace
}  // namespace kestrum
