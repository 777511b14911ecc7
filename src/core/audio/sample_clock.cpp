/*
 * Estimates the stream's origin from each block's arrival; delay only raises an estimate, so the
 * minimum is kept.
 */
#include "core/audio/sample_clock.h"

#include <algorithm>
#include <stdexcept>

namespace kestrum {

namespace {
constexpr std::int64_t kWindowUs = 2'000'000;
}

SampleClock::SampleClock(int sampleRate) : sampleRate_(sampleRate) {
  if (sampleRate < 1) throw std::invalid_argument("the sample rate must be at least 1 Hz");
}

void SampleClock::arrived(std::int64_t nowUs, std::int64_t samplesSoFar) {
  if (nowUs - _windowStart >= kWindowUs) {
    // Keeping the finished window's minimum lets originUs() stay settled while the new window
    // fills.
    _previousMin = _windowMin;
    _windowMin = kNever;
    _windowStart = nowUs;
  }
  // At 48000 Hz, 480 samples arriving by 15000 µs give 5000.
  const double estimate = static_cast<double>(nowUs) -
                          static_cast<double>(samplesSoFar) * 1'000'000.0 / sampleRate_;
  _windowMin = std::min(_windowMin, estimate);
}

}  // namespace kestrum
