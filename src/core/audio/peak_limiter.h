#pragma once

#include <span>

namespace kestrum {

// A soft-knee peak limiter for the master output, so that the band at full volume with the guide and
// the clicks on top never clips. Levels up to the knee pass untouched; above it the output approaches
// the ceiling smoothly and never passes it. The level it reacts to follows every peak at once and
// lets go over the release, so a loud stretch is turned down as a whole rather than sample by sample.
// No look-ahead (nothing is delayed) and nothing allocated after construction.
class PeakLimiter {
 public:
  // fullScale: the magnitude of 0 dBFS in the samples' own units.
  PeakLimiter(int sampleRateHz, float fullScale);

  void process(std::span<float> samples);
  // Gain applied to the last sample (1 when nothing was turned down).
  float gain() const { return gain_; }

  static constexpr double kCeilingDbfs = -1.0;  // headroom for the converter's overshoot
  static constexpr double kKneeDbfs = -4.0;     // where turning down begins
  static constexpr double kReleaseMs = 120.0;   // slower than a bass note's period, quicker than a bar

 private:
  float knee_;
  float ceiling_;
  float release_;  // per-sample decay of the level followed
  float quiet_;    // a level followed below this is silence (and never decays into denormals)
  float level_ = 0;
  float gain_ = 1;
};

}  // namespace kestrum
