#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kestrum {

// A real FFT of one fixed power-of-two size, done as a complex FFT of half the size: the twiddles
// and the bit-reversed order are worked out once, and every buffer is allocated here, so that a
// transform allocates nothing.
class RealFft {
 public:
  // Throws std::invalid_argument unless `size` is a power of two of at least 4.
  explicit RealFft(std::size_t size);

  std::size_t size() const { return _size; }

  // Squared magnitudes of bins 0 .. size / 2 of `input` (size() samples; a shorter input is
  // taken as padded with zeros) into `power` (size() / 2 + 1 values).
  void power(std::span<const double> input, std::span<double> power);

 private:
  const std::size_t _size;
  const std::size_t _half;
  std::vector<std::size_t> _order;  // bit-reversed positions over the half size
  std::vector<double> _cosines;     // of the half-size transform
  std::vector<double> _sines;
  std::vector<double> _splitCosines;  // of the full size, to split the half-size result
  std::vector<double> _splitSines;
  std::vector<double> _real;
  std::vector<double> _imaginary;
};

}  // namespace kestrum
