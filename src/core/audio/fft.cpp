/*
 * Computes the power spectrum of a real signal through a complex transform of half its length. The
 * constructor fills the tables that depend only on the size; power() then packs sample pairs into
 * complex values, runs the butterflies in place and separates the result into the real signal's
 * bins. The work buffers belong to the object, so one object can run only one transform at a time.
 */
#include "core/audio/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrum {

namespace {

std::size_t checkedSize(std::size_t size) {
  // A power of two has a single bit set, so clearing its lowest one leaves zero: 8 & 7 is 0, but 6
  // & 5 is 4.
  if (size < 4 || (size & (size - 1)) != 0) throw std::invalid_argument("the FFT size must be a power of two of at least 4");
  return size;
}

}  // namespace

RealFft::RealFft(std::size_t size)
    : _size(checkedSize(size)),
      _half(size / 2),
      _order(_half),
      _cosines(_half / 2 + 1),
      _sines(_half / 2 + 1),
      _splitCosines(_half + 1),
      _splitSines(_half + 1),
      _real(_half),
      _imaginary(_half) {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < _half) ++bits;
  for (std::size_t i = 0; i < _half; ++i) {
    std::size_t r = 0;
    // Mirrors the index's bits: with a half size of 8, 3 (011) goes to 6 (110).
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    _order[i] = r;
  }
  for (std::size_t i = 0; i < _cosines.size(); ++i) {
    _cosines[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(_half));
    // The minus sign gives the forward transform's e^(-iθ).
    _sines[i] = -std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(_half));
  }
  for (std::size_t k = 0; k <= _half; ++k) {
    _splitCosines[k] = std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(_size));
    _splitSines[k] = -std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(_size));
  }
}

void RealFft::power(std::span<const double> input, std::span<double> power) {
  // Even samples as the real parts, odd ones as the imaginary parts.
  const std::size_t n = std::min(input.size(), _size);
  for (std::size_t i = 0; i < _half; ++i) {
    const std::size_t j = _order[i];
    // Storing in bit-reversed order lets the butterflies work in place and finish in natural
    // order. Each slot is written, zeros included, so nothing of the previous call stays.
    _real[j] = 2 * i < n ? input[2 * i] : 0.0;
    _imaginary[j] = 2 * i + 1 < n ? input[2 * i + 1] : 0.0;
  }
  for (std::size_t half = 1; half < _half; half *= 2) {
    // One table serves each pass by skipping entries: for a half size of 8 the strides are 4, 2
    // and 1.
    const std::size_t stride = _half / (2 * half);
    for (std::size_t start = 0; start < _half; start += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        const std::size_t p = start + j, q = p + half;
        const double wr = _cosines[j * stride], wi = _sines[j * stride];
        const double vr = _real[q] * wr - _imaginary[q] * wi;
        const double vi = _real[q] * wi + _imaginary[q] * wr;
        // The lower half goes first, as it still needs the old value at p.
        _real[q] = _real[p] - vr;
        _imaginary[q] = _imaginary[p] - vi;
        _real[p] += vr;
        _imaginary[p] += vi;
      }
    }
  }
  // X[k] = E[k] + W^k O[k], with E and O the transforms of the even and odd samples.
  for (std::size_t k = 0; k <= _half; ++k) {
    // Bin k is paired with its mirror, whose conjugate symmetry separates the even and odd
    // samples. The remainders send both k = 0 and k = _half to entry 0, since the half-size result
    // repeats there.
    const std::size_t a = k % _half, b = (_half - k) % _half;
    const double er = 0.5 * (_real[a] + _real[b]), ei = 0.5 * (_imaginary[a] - _imaginary[b]);
    const double orr = 0.5 * (_imaginary[a] + _imaginary[b]), oi = -0.5 * (_real[a] - _real[b]);
    const double wr = _splitCosines[k], wi = _splitSines[k];
    const double xr = er + wr * orr - wi * oi;
    const double xi = ei + wr * oi + wi * orr;
    power[k] = xr * xr + xi * xi;
  }
}

}  // namespace kestrum
