#include "core/audio/spectral_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/audio/pitch.h"

namespace kestrum {
namespace {

constexpr int kRate = 24000;
const std::vector<int> kE = {40, 47, 52, 56, 59, 64};
const std::vector<int> kA = {45, 52, 57, 61, 64};

// A string's tone: eight harmonics falling as 1 / h.
double tone(int midi, double t) {
  double x = 0.0;
  for (int h = 1; h <= 8; ++h) x += std::sin(2.0 * std::numbers::pi * h * hertzOfMidi(midi) * t) / h;
  return x;
}

// One second of a chord at `level`, then one second where `second` fades in over 10 ms
// while the first fades out, and the level moves from `level` to `end` along the second.
std::vector<double> chords(const std::vector<int>& first, const std::vector<int>& second, double level,
                           double end) {
  std::vector<double> out;
  for (int i = 0; i < 2 * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in = std::clamp((t - 1.0) * 100.0, 0.0, 1.0);
    const double gain = t < 1.0 ? level : level * std::pow(end / level, t - 1.0);
    double x = 0.0;
    for (int midi : first) x += (1.0 - in) * tone(midi, t);
    for (int midi : second) x += in * tone(midi, t);
    out.push_back(gain * x);
  }
  return out;
}

// A new chord without an attack stands out within 40 ms, once; the same chord swelling or
// fading 30 dB in a second does not, nor does a steady chord.
TEST(SpectralChange, NewChordsStandOutAndLevelChangesDoNot) {
  struct Case {
    std::string what;
    std::vector<double> samples;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"E to A", chords(kE, kA, 0.05, 0.05), true},
      {"E to A, softer", chords(kE, kA, 0.05, 0.02), true},
      {"E swelling", chords(kE, kE, 0.002, 0.06), false},
      {"E fading", chords(kE, kE, 0.06, 0.002), false},
  };
  for (const Case& c : cases) {
    SpectralChange change(kRate);
    std::vector<double> stoodOut;  // seconds
    bool before = false;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      if (!change.push(c.samples[i])) continue;
      // The chord's start from silence stands out too: look from half a second on.
      if (change.rose() && !before && i >= kRate / 2) stoodOut.push_back(static_cast<double>(i) / kRate);
      before = change.rose();
    }
    if (!c.changes) {
      EXPECT_TRUE(stoodOut.empty()) << c.what << " at " << stoodOut.front();
      continue;
    }
    ASSERT_EQ(stoodOut.size(), 1u) << c.what;
    EXPECT_GE(stoodOut[0], 1.0) << c.what;
    EXPECT_LE(stoodOut[0], 1.04) << c.what;
  }
}

}  // namespace
}  // namespace kestrum
