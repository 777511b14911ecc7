/*
 * Turns uneven reports of output delay into a steady time at which each pulled block is heard, by
 * keeping an estimate of when frame zero was heard and adding the frames counted since.
 */
#include "core/audio/output_clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrum {

OutputClock::OutputClock(int sampleRateHz) : sampleRate_(sampleRateHz) {
  if (sampleRateHz < 1) throw std::invalid_argument("OutputClock: sample rate below 1 Hz");
}

void OutputClock::ranDry(std::int64_t settleUs) { settleLeftUs_ = std::max(settleLeftUs_, std::max<std::int64_t>(settleUs, 0)); }

double OutputClock::pulled(std::int64_t nowUs, std::int64_t heardInUs, std::int64_t frames) {
  const double pulledUs = double(frames_) * 1e6 / sampleRate_;
  const double reportedUs = double(nowUs + heardInUs) - pulledUs;
  // Nothing left to play: the output ran dry by its own count.
  if (heardInUs <= 0) ranDry(std::max<std::int64_t>(frames, 0) * 1'000'000 / sampleRate_);
  if (!originUs_ || settleLeftUs_ > 0 || std::abs(reportedUs - *originUs_) > kKeepWithinUs) {
    originUs_ = reportedUs;
  } else {
    // Small differences are followed only at kDriftPpm of the time since the last pull; larger
    // ones, or any while settling, replace the origin above.
    const double driftUs = kDriftPpm * 1e-6 * double(std::max<std::int64_t>(nowUs - lastPullUs_, 0));
    *originUs_ += std::clamp(reportedUs - *originUs_, -driftUs, driftUs);
  }
  lastPullUs_ = nowUs;
  const std::int64_t pullUs = std::max<std::int64_t>(frames, 0) * 1'000'000 / sampleRate_;
  settleLeftUs_ = std::max<std::int64_t>(settleLeftUs_ - pullUs, 0);
  // Counted after pulledUs was taken, so the returned time belongs to this block's first frame.
  frames_ += std::max<std::int64_t>(frames, 0);
  return *originUs_ + pulledUs;
}

}  // namespace kestrum
