#include "core/audio/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrum {
namespace {

// The filters designed at 48 kHz are the standard's own coefficients.
TEST(Loudness, KWeightingAt48kHzIsTheStandards) {
  const Biquad shelf = kWeightingShelf(48000);
  const Biquad highPass = kWeightingHighPass(48000);
  const double expected[][5] = {{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585},
                                {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}};
  const Biquad* filters[] = {&shelf, &highPass};
  for (int f = 0; f < 2; ++f) {
    const double got[] = {filters[f]->b0, filters[f]->b1, filters[f]->b2, filters[f]->a1, filters[f]->a2};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], expected[f][k], 1e-8) << f << " " << k;
  }
}

std::vector<float> sine(double amplitude, double seconds, int rate = 48000, double hz = 997) {
  std::vector<float> out(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

// A 997 Hz sine at -20 dBFS is -23 LUFS at any rate; silence and a stretch 20 dB quieter are gated
// out, so neither pulls the loudness down much.
TEST(Loudness, MeasuresAProgrammeAndGatesOutWhatIsQuiet) {
  for (int rate : {44100, 48000, 96000}) {
    LoudnessMeter meter(rate, 1.0);
    EXPECT_FALSE(meter.integratedDb());
    meter.add(sine(0.1, 3, rate));
    ASSERT_TRUE(meter.integratedDb());
    EXPECT_NEAR(*meter.integratedDb(), -23.01, 0.05) << rate;
    meter.add(std::vector<float>(std::size_t(3 * rate), 0.0f));
    meter.add(sine(0.01, 3, rate));
    // Only the blocks that straddle the sine's end count beside it.
    EXPECT_NEAR(*meter.integratedDb(), -23.01, 0.3) << rate;
  }
  LoudnessMeter silent(48000, 1.0);
  silent.add(std::vector<float>(48000, 0.0f));
  EXPECT_FALSE(silent.integratedDb());
}

// In the units the mix uses (16-bit), the same sine measures the same; a sound of 30 ms against the
// 100 ms holding it is 5.2 dB under the same sound lasting the whole window.
TEST(Loudness, LevelOfAShortSoundInItsWindow) {
  LoudnessMeter meter(48000, 32767.0);
  std::vector<float> loud = sine(3276.7, 3);
  meter.add(loud);
  EXPECT_NEAR(*meter.integratedDb(), -23.01, 0.05);
  const std::vector<float> whole = sine(3276.7, 0.1), shortOne = sine(3276.7, 0.03);
  const double wholeDb = *kWeightedLevelDb(whole, 48000, 32767.0, 4800);
  EXPECT_NEAR(*kWeightedLevelDb(shortOne, 48000, 32767.0, 4800), wholeDb + 10 * std::log10(0.3), 0.2);
  EXPECT_FALSE(kWeightedLevelDb({}, 48000, 32767.0, 4800));
}

// The band is turned by what it lacks against the click, never by more than the bound.
TEST(Loudness, BandLevelMatchesTheClickWithinItsBound) {
  EXPECT_DOUBLE_EQ(bandLevelDb(-30, -24), 6);
  EXPECT_DOUBLE_EQ(bandLevelDb(-20, -24), -4);
  EXPECT_DOUBLE_EQ(bandLevelDb(-80, -24), kMostLevelDb);
  EXPECT_DOUBLE_EQ(bandLevelDb(0, -24), -kMostLevelDb);
}

}  // namespace
}  // namespace kestrum
