#pragma once

#include <cstddef>
#include <vector>

#include "core/audio/fft.h"

namespace kestrum {

// How much new comes into the spectrum: every few milliseconds a short-time spectrum near 6 kHz
// with about 23 Hz between bins is compared with the one two frames before, and the mean rise in
// log magnitude over the bins is the frame's value. A new chord rises in many bins even when the
// level does not move, as on compressed or distorted strums; a string that swells or fades moves
// only its own few bins. A rise counts as new when it clears a fixed floor and twice the mean of
// the recent frames. Buffers are allocated here only.
class SpectralChange {
 public:
  // `rate`: of the samples that push() takes.
  explicit SpectralChange(double rate);

  // Takes one sample; true when a frame ended with it.
  bool push(double x);

  // The newest frame's value, and whether it stands out from the frames before it.
  double value() const { return _value; }
  bool rose() const { return _rose; }

  static constexpr int kSize = 256;  // samples in a frame, at rate / averaged
  static constexpr int kStep = 48;   // samples between frames, at rate / averaged
  static constexpr std::size_t kLag = 2;  // frames between the two spectra compared: 16 ms

  // Samples at `rate` over which one sample still moves the newest value.
  int reach() const { return (kSize + static_cast<int>(kLag) * kStep) * _averaged; }

 private:
  void _frame();

  const int _averaged;
  std::vector<double> _window;
  std::vector<double> _ring;  // the newest kSize averaged samples, circular
  std::vector<double> _real;   // the windowed frame
  std::vector<double> _power;  // its spectrum
  RealFft _fft;
  std::vector<std::vector<double>> _magnitudes;  // the newest frames', circular
  std::vector<double> _background;  // per bin
  std::vector<double> _recent;  // the values of the frames before the newest, circular

  double _sum = 0.0;
  int _summed = 0;
  std::size_t _written = 0;
  int _sinceFrame = 0;
  std::size_t _frames = 0;
  double _recentSum = 0.0;
  double _value = 0.0;
  bool _rose = false;
};

}  // namespace kestrum
