#include "core/audio/peak_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr float kFull = 1.0f;
const float kKnee = float(std::pow(10.0, PeakLimiter::kKneeDbfs / 20));
const float kCeiling = float(std::pow(10.0, PeakLimiter::kCeilingDbfs / 20));

std::vector<float> limited(std::vector<float> samples) {
  PeakLimiter limiter(kRate, kFull);
  limiter.process(samples);
  return samples;
}

// Up to the knee nothing is touched, to the bit.
TEST(PeakLimiter, LeavesWhatIsBelowTheKneeAsItIs) {
  const std::vector<float> quiet = {0.0f, 0.25f, -0.5f, kKnee, -kKnee, 1e-12f};
  EXPECT_EQ(limited(quiet), quiet);
}

// Peaks far beyond full scale come out at most at the ceiling, each with its sign, and a louder peak stays
// louder; just past the knee the curve bends smoothly (nearly unchanged).
TEST(PeakLimiter, KeepsEveryPeakUnderTheCeiling) {
  const std::vector<float> peaks = {kKnee * 1.001f, 0.9f, -1.0f, 1.5f, -3.0f, 40.0f};
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    // Each on its own, so that earlier peaks do not turn it down.
    const float out = limited({peaks[i]})[0];
    EXPECT_LE(std::abs(out), kCeiling) << peaks[i];
    EXPECT_GT(out * peaks[i], 0.0f) << peaks[i];
    if (i > 0) {
      EXPECT_GT(std::abs(out), std::abs(limited({peaks[i - 1]})[0])) << peaks[i];
    }
  }
  EXPECT_NEAR(limited({kKnee * 1.001f})[0], kKnee * 1.001f, 1e-5f);

  std::vector<float> burst;  // a loud stretch with the sign changing every sample
  for (int i = 0; i < 480; ++i) burst.push_back(i % 2 == 0 ? 2.0f : -2.0f);
  for (float out : limited(burst)) EXPECT_LE(std::abs(out), kCeiling);
}

// After a peak what follows is turned down by the same gain at first, then let go over the release:
// a quiet sample right after is quieter, and the same sample a second later is itself again.
TEST(PeakLimiter, LetsGoOverTheRelease) {
  PeakLimiter limiter(kRate, kFull);
  std::vector<float> peak = {2.0f};
  limiter.process(peak);
  const float peakGain = limiter.gain();
  EXPECT_LT(peakGain, kCeiling / 2.0f + 1e-6f);

  std::vector<float> after(kRate, 0.1f);
  limiter.process(after);
  EXPECT_NEAR(after[0], 0.1f * peakGain, 1e-4f);
  const auto releaseSamples = std::size_t(PeakLimiter::kReleaseMs * kRate / 1000);
  EXPECT_LT(after[0], after[releaseSamples]);
  EXPECT_LT(after[releaseSamples], 0.1f);
  EXPECT_EQ(after.back(), 0.1f);
  EXPECT_EQ(limiter.gain(), 1.0f);
}

}  // namespace
}  // namespace kestrum
