/*
 * Checks the synthesiser's timing, level, pitch and repeatability on one slurred note, and that a
 * mixed performance's truth is sorted and stays within its samples and the instrument's range.
 */
#include "support/pluck_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/audio/pitch.h"
#include "support/played_cases.h"

namespace kestrum {
namespace {

double peakOf(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double peak = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::abs(x[i]));
  return peak;
}

// Period at `at` (samples at 48000 Hz) as a MIDI number.
int midiAt(const std::vector<double>& x, std::size_t at) {
  const auto period = periodIn(x, 2400, 1200, 20, static_cast<int>(at));
  // No MIDI note is -1, so a stretch without a period fails the comparison with a readable value.
  return period ? midiOfPeriod(*period, 48000) : -1;
}

TEST(PluckSynth, PlaysWhatItIsAsked) {
  // At 48000 Hz the attack falls on sample 4800, the slur from 45 to 47 on 14400 and the damping
  // on 28800.
  StringPluck slurred{0.1, 45, 0.5, 0.6, 47, 0.2, 0.2};
  SynthSettings clean;
  // Pick noise is added after scaling to the level, so the exact peak check needs it off.
  clean.attackNoise = 0.0;
  const std::vector<double> x = renderPlucks(std::vector{slurred}, clean);

  // Onset 0.1 s, ring 0.5 s and a damping tail of 0.1 s.
  ASSERT_EQ(x.size(), static_cast<std::size_t>(0.7 * 48000));
  EXPECT_EQ(peakOf(x, 0, 4800), 0.0) << "silent before the onset";
  EXPECT_NEAR(peakOf(x, 4800, x.size()), 0.6, 1e-9) << "peaks at its level";
  EXPECT_EQ(midiAt(x, 4800 + 2400), 45);
  EXPECT_EQ(midiAt(x, 4800 + 9600 + 2400), 47) << "the slur moves the pitch";
  // 4000 samples are about 83 ms, more than five time constants of the damping.
  EXPECT_LT(peakOf(x, 4800 + 24000 + 4000, x.size()), 0.001) << "damped after ringing";

  SynthSettings noisy;
  noisy.noiseRms = 0.01;
  const std::vector<double> a = renderPlucks(std::vector{slurred}, noisy);
  EXPECT_EQ(renderPlucks(std::vector{slurred}, noisy), a) << "the same seed, the same samples";
  EXPECT_GT(peakOf(a, 0, 4800), 0.01) << "a noise floor before the onset";
  noisy.seed = 2;
  EXPECT_NE(renderPlucks(std::vector{slurred}, noisy), a);
}

TEST(PlayedCases, TruthFitsTheRangeAndTheSamples) {
  for (Instrument instrument : kInstruments) {
    // The rate differs from the default 48000, so a rate fixed somewhere in the chain would show
    // in the positions.
    for (const PlayedCase& c : {mixedPerformance(instrument, 44100, 12.0)}) {
      ASSERT_FALSE(c.truth.empty()) << c.family;
      EXPECT_TRUE(std::is_sorted(c.truth.begin(), c.truth.end(),
                                 [](const auto& a, const auto& b) { return a.sampleIndex < b.sampleIndex; }));
      EXPECT_LT(c.truth.back().sampleIndex, static_cast<std::int64_t>(c.samples.size())) << c.family;
      for (const ExpectedPluck& e : c.truth) {
        for (int midi : e.midis) {
          EXPECT_GE(midi, lowestPlayed(instrument)) << c.family;
          EXPECT_LE(midi, highestPlayed(instrument)) << c.family;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrum
