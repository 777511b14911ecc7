/*
 * Measures how loud audio sounds and derives the gain that matches a band to the click. Samples
 * pass through the shelf and then the high pass, and their squares are averaged: LoudnessMeter
 * does it in 100 ms steps, which integratedDb joins into overlapping blocks and gates, while
 * kWeightedLevelDb takes one ungated stretch. Both end in loudnessOf, so their results can be
 * subtracted in bandLevelDb. Averages are taken over mean squares, and only the finished mean is
 * turned into decibels.
 */
#include "core/audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/audio/click_sound.h"

namespace kestrum {

namespace {

// BS.1770's stage corners, gains and Q (from its 48 kHz coefficients).
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
constexpr double kLoudnessOffsetDb = -0.691;
constexpr double kAbsoluteGateDb = -70;
constexpr double kRelativeGateDb = -10;
constexpr std::size_t kStepsPerBlock = 4;  // 400 ms blocks every 100 ms

// The floor keeps the logarithm finite for digital silence, which comes out near -3000 dB.
double loudnessOf(double meanSquare) { return kLoudnessOffsetDb + 10 * std::log10(std::max(meanSquare, 1e-300)); }

}  // namespace

Biquad kWeightingShelf(int sampleRateHz) {
  // The tangent makes up for the bilinear transform's frequency warping, so the corner stays at
  // the same frequency whatever the rate.
  const double k = std::tan(std::numbers::pi * kShelfHz / std::max(sampleRateHz, 1));
  const double vh = std::pow(10.0, kShelfGainDb / 20);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1 + k / kShelfQ + k * k;
  Biquad f;
  f.b0 = (vh + vb * k / kShelfQ + k * k) / a0;
  f.b1 = 2 * (k * k - vh) / a0;
  f.b2 = (vh - vb * k / kShelfQ + k * k) / a0;
  f.a1 = 2 * (k * k - 1) / a0;
  f.a2 = (1 - k / kShelfQ + k * k) / a0;
  return f;
}

Biquad kWeightingHighPass(int sampleRateHz) {
  const double k = std::tan(std::numbers::pi * kHighPassHz / std::max(sampleRateHz, 1));
  const double a0 = 1 + k / kHighPassQ + k * k;
  Biquad f;
  // These sum to zero, so a constant offset in the signal dies away.
  f.b0 = 1;
  f.b1 = -2;
  f.b2 = 1;
  f.a1 = 2 * (k * k - 1) / a0;
  f.a2 = (1 - k / kHighPassQ + k * k) / a0;
  return f;
}

LoudnessMeter::LoudnessMeter(int sampleRateHz, double fullScale)
    : rateHz_(std::max(sampleRateHz, 1)),
      fullScale_(fullScale > 0 ? fullScale : 1),
      shelf_(kWeightingShelf(rateHz_)),
      highPass_(kWeightingHighPass(rateHz_)),
      step_(std::max<std::size_t>(1, std::size_t(rateHz_ / 10))) {}

// Filter state and the unfinished step carry over between calls, so how the signal is cut into
// pieces doesn't change the result. A last step short of 100 ms isn't counted.
void LoudnessMeter::add(std::span<const float> samples) {
  for (float sample : samples) {
    const double y = highPass_(shelf_(double(sample) / fullScale_));
    sum_ += y * y;
    if (++inStep_ == step_) {
      steps_.push_back(sum_ / double(step_));
      sum_ = 0;
      inStep_ = 0;
    }
  }
}

std::optional<double> LoudnessMeter::integratedDb() const {
  std::vector<double> blocks;
  // Blocks advance by one step and overlap by three: 10 steps give 7 blocks, and fewer than 4 give
  // none.
  for (std::size_t i = 0; i + kStepsPerBlock <= steps_.size(); ++i) {
    double meanSquare = 0;
    for (std::size_t k = 0; k < kStepsPerBlock; ++k) meanSquare += steps_[i + k];
    blocks.push_back(meanSquare / kStepsPerBlock);
  }
  auto gatedMean = [&](double gateDb) -> std::optional<double> {
    double sum = 0;
    std::size_t count = 0;
    for (double b : blocks) {
      if (loudnessOf(b) <= gateDb) continue;
      sum += b;
      ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / double(count);
  };
  const std::optional<double> aboveSilence = gatedMean(kAbsoluteGateDb);
  if (!aboveSilence) return std::nullopt;
  // The second gate follows the mean of what passed the first: at -20 dB it lies at -30. At -65 dB
  // it would be -75, so the absolute gate holds it at -70.
  const std::optional<double> gated = gatedMean(std::max(kAbsoluteGateDb, loudnessOf(*aboveSilence) + kRelativeGateDb));
  return loudnessOf(gated.value_or(*aboveSilence));
}

std::optional<double> kWeightedLevelDb(std::span<const float> samples, int sampleRateHz, double fullScale,
                                       std::size_t windowSamples) {
  // The meter replaces a full scale of zero or less by 1; here it gives no result.
  if (samples.empty() || windowSamples == 0 || fullScale <= 0) return std::nullopt;
  Biquad shelf = kWeightingShelf(sampleRateHz), highPass = kWeightingHighPass(sampleRateHz);
  double sum = 0;
  // The filters' ring after the sound counts too, up to the window's end.
  for (std::size_t i = 0; i < std::max(windowSamples, samples.size()); ++i) {
    const double x = i < samples.size() ? double(samples[i]) / fullScale : 0.0;
    const double y = highPass(shelf(x));
    sum += y * y;
  }
  // Dividing by the whole window spreads a short sound over it: the same energy in twice the
  // window reads about 3 dB lower.
  return loudnessOf(sum / double(std::max(windowSamples, samples.size())));
}

double clickLoudnessDb(int sampleRateHz, double fullScale) {
  const long length = ClickSound::length(sampleRateHz);
  std::vector<float> click(static_cast<std::size_t>(length));
  for (long i = 0; i < length; ++i)
    click[std::size_t(i)] = float(ClickSound::at(i, length, ClickSound::kPlainHz, sampleRateHz) * fullScale);
  // At 48000 Hz the click's 1440 samples are followed by 3360 zeros to fill the 4800 of the
  // window.
  return kWeightedLevelDb(click, sampleRateHz, fullScale, std::size_t(std::max(sampleRateHz / 10, 1))).value_or(0);
}

double bandLevelDb(double bandLoudnessDb, double clickLoudnessDb) {
  // Positive turns the band up: a band at -20 dB against a click at -15 gets +5, while one at -40
  // would need 25 and gets 12.
  return std::clamp(clickLoudnessDb - bandLoudnessDb, -kMostLevelDb, kMostLevelDb);
}

}  // namespace kestrum
