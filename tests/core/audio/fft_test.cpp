#include "core/audio/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace kestrum {
namespace {

// Every bin's power matches a plain DFT's, for sizes from the smallest up, with a short input
// taken as padded with zeros.
TEST(RealFft, PowerMatchesAPlainTransform) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t size : {4u, 8u, 64u, 1024u}) {
    std::vector<double> input(size - size / 4);
    for (double& x : input) x = uniform(random);
    RealFft fft(size);
    std::vector<double> power(size / 2 + 1);
    fft.power(input, power);
    for (std::size_t k = 0; k <= size / 2; ++k) {
      std::complex<double> sum = 0.0;
      for (std::size_t n = 0; n < input.size(); ++n) {
        sum += input[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n) / double(size));
      }
      EXPECT_NEAR(power[k], std::norm(sum), 1e-9 * double(size)) << size << " bin " << k;
    }
  }
}

TEST(RealFft, RefusesSizesThatAreNoPowerOfTwo) {
  for (std::size_t size : {0u, 2u, 6u, 1000u}) EXPECT_THROW(RealFft{size}, std::invalid_argument) << size;
}

}  // namespace
}  // namespace kestrum
