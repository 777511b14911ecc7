/*
 * Scales samples by a gain derived from a decaying peak level, which carries over between calls,
 * so one stream's blocks must arrive in order.
 */
#include "core/audio/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

PeakLimiter::PeakLimiter(int sampleRateHz, float fullScale)
    : knee_(fullScale * float(std::pow(10.0, kKneeDbfs / 20))),
      ceiling_(fullScale * float(std::pow(10.0, kCeilingDbfs / 20))),
      release_(float(std::exp(-1000.0 / (kReleaseMs * std::max(sampleRateHz, 1))))),
      quiet_(fullScale * 1e-9f) {}

void PeakLimiter::process(std::span<float> samples) {
  const float room = ceiling_ - knee_;
  for (float& sample : samples) {
    level_ = std::max(std::abs(sample), level_ * release_);
    if (level_ < quiet_) level_ = 0;
    if (level_ <= knee_) {
      gain_ = 1;
      continue;
    }
    // Slope 1 at the knee, bending towards the ceiling: the output level never reaches it.
    const float limited = knee_ + room * (1 - std::exp(-(level_ - knee_) / room));
    // With fullScale 1, knee_ is about 0.631 and ceiling_ about 0.891, so a level of 1.0 gives a
    // limited level, and gain, of about 0.828.
    gain_ = limited / level_;
    sample *= gain_;
  }
}

}  // namespace kestrum
