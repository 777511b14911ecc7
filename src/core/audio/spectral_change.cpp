#include "core/audio/spectral_change.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrum {

namespace {

constexpr double kNearRate = 6000.0;  // keeps the strings' partials and 23 Hz between bins
constexpr std::size_t kRecent = 37;   // frames in the mean a rise must clear: 0.3 s
constexpr double kOverRecent = 2.0;
constexpr double kLeast = 0.15;       // a mean rise of 0.15 nepers, about 1.3 dB per bin
constexpr double kDepth = 0.01;       // bins more than 40 dB under the loudest count as that
// Each bin's background is its mean over about the last second; rises count from 6 dB under it,
// so noise that comes up under a fading note counts little.
constexpr double kBackgroundWeight = 0.01;
constexpr double kOverBackground = 0.5;

}  // namespace

SpectralChange::SpectralChange(double rate)
    : _averaged(std::max(1, static_cast<int>(std::lround(rate / kNearRate)))),
      _window(kSize),
      _ring(kSize, 0.0),
      _real(kSize),
      _power(kSize / 2 + 1),
      _fft(kSize),
      _magnitudes(kLag + 1, std::vector<double>(kSize / 2, 0.0)),
      _background(kSize / 2, 0.0),
      _recent(kRecent, 0.0) {
  for (std::size_t i = 0; i < kSize; ++i) {
    _window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
  }
}

bool SpectralChange::push(double x) {
  _sum += x;
  if (++_summed < _averaged) return false;
  _ring[_written % kSize] = _sum / _averaged;
  ++_written;
  _sum = 0.0;
  _summed = 0;
  if (++_sinceFrame < kStep) return false;
  _sinceFrame = 0;
  _frame();
  return true;
}

void SpectralChange::_frame() {
  // The oldest sample sits at _written % kSize; slots not yet written hold zeros.
  for (std::size_t i = 0; i < kSize; ++i) _real[i] = _ring[(_written + i) % kSize] * _window[i];
  _fft.power(_real, _power);

  std::vector<double>& now = _magnitudes[_frames % (kLag + 1)];
  double loudest = 0.0;
  for (std::size_t k = 1; k < kSize / 2; ++k) {
    now[k] = std::sqrt(_power[k]);
    loudest = std::max(loudest, now[k]);
  }
  const std::vector<double>& then = _magnitudes[(_frames + 1) % (kLag + 1)];  // kLag frames before
  ++_frames;
  if (_frames <= kLag) return;

  const double least = std::max(kDepth * loudest, 1e-12);
  double rise = 0.0;
  for (std::size_t k = 1; k < kSize / 2; ++k) {
    const double depth = std::max(least, kOverBackground * _background[k]);
    if (now[k] > then[k]) rise += std::log((depth + now[k]) / (depth + then[k]));
    _background[k] += kBackgroundWeight * (now[k] - _background[k]);
  }
  _value = rise / (kSize / 2 - 1);

  const std::size_t counted = std::min(_frames - kLag - 1, kRecent);
  const double mean = counted ? _recentSum / static_cast<double>(counted) : 0.0;
  _rose = _value > std::max(kLeast, kOverRecent * mean);
  double& oldest = _recent[_frames % kRecent];
  _recentSum += _value - oldest;
  oldest = _value;
}

}  // namespace kestrum
