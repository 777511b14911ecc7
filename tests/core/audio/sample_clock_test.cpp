#include "core/audio/sample_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kestrum {
namespace {

// Blocks of 480 samples (10 ms at 48000 Hz): arrival minus the duration of all samples so far.
TEST(SampleClock, OriginIsTheEarliestEstimate) {
  SampleClock clock(48000);
  EXPECT_TRUE(std::isinf(clock.originUs()));
  clock.arrived(1'000'000, 480);
  EXPECT_DOUBLE_EQ(clock.originUs(), 990'000.0);
  clock.arrived(1'050'000, 960);  // 40 ms late: does not move the origin
  EXPECT_DOUBLE_EQ(clock.originUs(), 990'000.0);
  clock.arrived(1'015'000, 1440);  // earlier than all before: lowers it at once
  EXPECT_DOUBLE_EQ(clock.originUs(), 985'000.0);
  EXPECT_EQ(clock.sampleRate(), 48000);
}

TEST(SampleClock, WindowsOfTwoSeconds) {
  // The first call rolls (window start 0), so the window runs from 2,000,000.
  SampleClock clock(1'000'000);  // one sample per µs
  clock.arrived(2'000'000, 0);  // estimate 2,000,000
  clock.arrived(3'999'999, 1'999'000);  // same window; estimate 2,000,999
  EXPECT_DOUBLE_EQ(clock.originUs(), 2'000'000.0);

  clock.arrived(4'000'000, 1'999'500);  // rolls: the previous window still counts
  EXPECT_DOUBLE_EQ(clock.originUs(), 2'000'000.0);

  clock.arrived(6'000'000, 3'999'000);  // rolls again: the first window is forgotten
  EXPECT_DOUBLE_EQ(clock.originUs(), 2'000'500.0);
}

TEST(SampleClock, RefusesARateBelowOne) { EXPECT_THROW(SampleClock(0), std::invalid_argument); }

}  // namespace
}  // namespace kestrum
