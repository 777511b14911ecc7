#include "core/audio/pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kestrum {
namespace {

std::vector<double> sine(double period, int length) {
  std::vector<double> out(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) out[i] = 0.5 * std::sin(2.0 * std::numbers::pi * i / period);
  return out;
}

TEST(Pitch, MidiAndHertz) {
  EXPECT_DOUBLE_EQ(hertzOfMidi(69), 440.0);
  EXPECT_DOUBLE_EQ(hertzOfMidi(57), 220.0);
  EXPECT_NEAR(hertzOfMidi(40), 82.4069, 1e-4);
  EXPECT_NEAR(hertzOfMidi(69.5), 440.0 * std::pow(2.0, 1.0 / 24.0), 1e-9);

  EXPECT_EQ(midiOfPeriod(24000.0 / 440.0, 24000.0), 69);
  EXPECT_EQ(midiOfPeriod(48000.0 / hertzOfMidi(40.49), 48000.0), 40);
  EXPECT_EQ(midiOfPeriod(48000.0 / hertzOfMidi(40.51), 48000.0), 41);
  EXPECT_EQ(midiOfPeriod(44100.0 / hertzOfMidi(28), 44100.0), 28);
}

TEST(Pitch, Names) {
  const std::vector<std::pair<int, const char*>> cases = {
      {40, "E2"}, {60, "C4"}, {69, "A4"}, {88, "E6"}, {61, "C#4"}, {0, "C-1"}, {11, "B-1"}, {70, "A#4"}};
  for (const auto& [midi, name] : cases) EXPECT_EQ(pitchName(midi), name) << midi;
}

TEST(PeriodIn, FindsThePeriodOfATone) {
  for (double period : {17.5, 20.0, 54.5454, 100.25, 290.7, 336.0}) {
    const std::vector<double> tone = sine(period, 1200);
    const auto found = periodIn(tone, 1000, 337, 17, 100);
    ASSERT_TRUE(found) << period;
    EXPECT_NEAR(*found, period, 0.05 * std::max(1.0, period / 100.0)) << period;
  }
}

TEST(PeriodIn, GivesNothingWithoutACleanDip) {
  const std::vector<double> zeros(1000, 0.0);
  EXPECT_FALSE(periodIn(zeros, 1000, 337, 17, 0));

  // Too few samples for a single lag above minLag: no arithmetic, so none of them is read.
  const std::vector<double> tone = sine(20.0, 35);
  EXPECT_FALSE(periodIn(tone, 35, 337, 17, 0));

  // The dip of period 100 lies beyond the last lag examined.
  const std::vector<double> slow = sine(100.0, 1000);
  EXPECT_FALSE(periodIn(slow, 1000, 99, 17, 0));
}

TEST(PeriodIn, ShortLagsCountButNeverWin) {
  // Period 20 is below minLag; its second dip at 40 is the first that may win.
  const std::vector<double> tone = sine(20.0, 800);
  const auto found = periodIn(tone, 800, 337, 30, 0);
  ASSERT_TRUE(found);
  EXPECT_NEAR(*found, 40.0, 0.05);
}

// A note of period 97 samples and a thump at a third and two thirds of its frequency (or at half
// of it): together they repeat only every 291 (194) samples, as a sampled pluck's first tens of
// milliseconds may. A low note of period 291 (194) has harmonics between the multiples of three
// (two), or those hold too little of the energy.
TEST(HarmonicPeriodIn, ANoteOverAThumpAtAFractionIsTheNote) {
  struct Case {
    const char* what;
    double period;
    std::vector<std::pair<double, double>> partials;  // frequency in cycles per period, amplitude
    double expected;
  };
  const std::vector<Case> cases = {
      {"note over a thump", 97.0, {{1.0 / 3, 0.6}, {2.0 / 3, 0.6}, {1, 1.0}, {2, 0.2}}, 97.0},
      {"note over a thump an octave below", 97.0, {{0.5, 0.8}, {1, 1.0}, {2, 0.3}}, 97.0},
      {"low note of weak odd harmonics", 194.0, {{1, 0.6}, {2, 1.0}, {3, 0.3}, {4, 0.4}, {5, 0.1}}, 194.0},
      {"low note", 291.0, {{1, 1.0}, {2, 0.6}, {3, 0.5}, {4, 0.3}, {5, 0.25}, {6, 0.2}, {7, 0.1}, {8, 0.1}}, 291.0},
      {"low note without its fundamental", 291.0, {{2, 0.6}, {3, 1.0}, {4, 0.3}, {5, 0.25}, {6, 0.2}}, 291.0},
      {"mellow low note of three harmonics", 291.0, {{1, 0.6}, {2, 1.0}, {3, 0.6}}, 291.0},
  };
  std::vector<double> curve(340);
  for (const Case& c : cases) {
    std::vector<double> x(674);
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (const auto& [cycles, amplitude] : c.partials) {
        x[i] += 0.1 * amplitude * std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i) / c.period + cycles);
      }
    }
    const auto found = harmonicPeriodIn(x, 674, 337, 17, 0, curve);
    ASSERT_TRUE(found) << c.what;
    EXPECT_NEAR(*found, c.expected, 1.0) << c.what;
  }
}

}  // namespace
}  // namespace kestrum
