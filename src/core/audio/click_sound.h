#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrum {

// The count-in and metronome click, the one definition that the application's mixer and the host's
// monitor both play: 30 ms of a sine at 1046.5 Hz (1568 Hz accented) under a squared linear fade from
// full to zero, peak 0.35 of full scale. Header-only, so that the monitor's heart needs no library.
struct ClickSound {
  static constexpr double kPlainHz = 1046.5;
  static constexpr double kAccentHz = 1568.0;
  static constexpr double kPeak = 0.35;
  static constexpr double kSeconds = 0.03;

  static constexpr double hz(bool accent) { return accent ? kAccentHz : kPlainHz; }
  // Its length in samples at a rate (1440 at 48000 Hz, 1323 at 44100 Hz), at least 1.
  static long length(int rateHz) { return std::max(1L, std::lround(kSeconds * rateHz)); }
  // Sample i (0 … length − 1) in -1 … 1.
  static double at(long i, long length, double frequency, int rateHz) {
    const double g = 1.0 - double(i) / double(length);
    return g * g * kPeak * std::sin(2.0 * std::numbers::pi * frequency * double(i) / double(rateHz < 2 ? 1 : rateHz));
  }
};

}  // namespace kestrum
