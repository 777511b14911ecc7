#pragma once

#include <cstdint>
#include <limits>

namespace kestrum {

// Ties the count of input samples to a monotonic stopwatch (µs) although audio arrives in
// late blocks: the earliest arrival over the last two to four seconds gives the origin.
class SampleClock {
 public:
  // Throws std::invalid_argument for a sample rate below 1 Hz.
  explicit SampleClock(int sampleRate);

  // A block arrived at nowUs; samplesSoFar counts every input sample including that block.
  void arrived(std::int64_t nowUs, std::int64_t samplesSoFar);

  // Stopwatch time at which input sample 0 is taken to have been captured; +∞ before any block.
  // Sample n was captured at n * 1e6 / sampleRate() + originUs().
  double originUs() const { return _windowMin < _previousMin ? _windowMin : _previousMin; }
  int sampleRate() const { return sampleRate_; }

 private:
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  int sampleRate_;
  double _windowMin = kNever;
  double _previousMin = kNever;
  std::int64_t _windowStart = 0;
};

}  // namespace kestrum
