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

std::size_t reversed(std::size_t i, std::size_t bits) {
  std::size_t r = 0;
  for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
  return r;
}

}  // namespace

SpectralChange::SpectralChange(double rate)
    : _averaged(std::max(1, static_cast<int>(std::lround(rate / kNearRate)))),
      _window(kSize),
      _ring(kSize, 0.0),
      _real(kSize),
      _imaginary(kSize),
      _cosines(kSize / 2),
      _sines(kSize / 2),
      _order(kSize),
      _magnitudes(kLag + 1, std::vector<double>(kSize / 2, 0.0)),
      _background(kSize / 2, 0.0),
      _recent(kRecent, 0.0) {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < kSize) ++bits;
  for (std::size_t i = 0; i < kSize; ++i) {
    _window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
    _order[i] = reversed(i, bits);
  }
  for (std::size_t i = 0; i < kSize / 2; ++i) {
    _cosines[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
    _sines[i] = -std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / kSize);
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
  for (std::size_t i = 0; i < kSize; ++i) {
    _real[_order[i]] = _ring[(_written + i) % kSize] * _window[i];
    _imaginary[i] = 0.0;
  }
  // Real and imaginary parts kept apart: far quicker than std::complex here.
  for (std::size_t half = 1; half < kSize; half *= 2) {
    const std::size_t stride = kSize / (2 * half);
    for (std::size_t start = 0; start < kSize; start += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        const std::size_t p = start + j, q = p + half;
        const double wr = _cosines[j * stride], wi = _sines[j * stride];
        const double vr = _real[q] * wr - _imaginary[q] * wi;
        const double vi = _real[q] * wi + _imaginary[q] * wr;
        _real[q] = _real[p] - vr;
        _imaginary[q] = _imaginary[p] - vi;
        _real[p] += vr;
        _imaginary[p] += vi;
      }
    }
  }

  std::vector<double>& now = _magnitudes[_frames % (kLag + 1)];
  double loudest = 0.0;
  for (std::size_t k = 1; k < kSize / 2; ++k) {
    now[k] = std::sqrt(_real[k] * _real[k] + _imaginary[k] * _imaginary[k]);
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
