/*
 * Synthesises plucked strings as sums of decaying sine partials. renderPlucks fixes the length of
 * the mix, has renderString make each string by itself, adds it at its onset and lays the noise
 * floor over the sum. One random generator passes through the strings in order and then the floor,
 * so changing one pluck's noise draws also changes the noise after it.
 */
#include "support/pluck_synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "core/audio/pitch.h"

namespace kestrum {

namespace {

constexpr double kDampSeconds = 0.015;    // time constant of the player's damping
constexpr double kDampTail = 0.1;         // the damped string is silent after this
constexpr double kPickSeconds = 0.0007;   // the pick leaving the string
constexpr double kNoiseSeconds = 0.004;   // time constant of the pick noise
constexpr int kMostPartials = 40;
constexpr double kHighestPartialHz = 10000.0;

// state is a rotating, shrinking phasor whose imaginary part is the partial's sine. It starts at 1
// + 0i, so every partial begins at zero.
struct Partial {
  double number;
  double amplitude;
  std::complex<double> state;
};

// Frequency of partial k of a stiff string.
double partialHz(double f0, int k, double b) { return k * f0 * std::sqrt(1.0 + b * k * k); }

// Lower strings ring longer; higher partials die sooner.
double decayPerSecond(double f0, double hz) {
  // The time to fall by 60 dB: 3.5 s at 110 Hz and 1.75 s at 440 Hz, held within 0.8 to 6 s. A
  // partial at 1500 Hz decays twice as fast as this base rate.
  const double ringSeconds = std::clamp(3.5 * std::sqrt(110.0 / f0), 0.8, 6.0);
  return std::log(1000.0) / ringSeconds * (1.0 + (hz / 1500.0) * (hz / 1500.0));
}

std::vector<double> renderString(const StringPluck& pluck, const SynthSettings& settings,
                                 std::mt19937& random) {
  const double rate = settings.sampleRate;
  const double b = settings.inharmonicity;
  const auto length = static_cast<std::size_t>((pluck.ringSeconds + kDampTail) * rate);
  // Without a slur this is the length, which the loop never reaches, so slurMidi is read only when
  // it is set.
  const auto slurAt = pluck.slurMidi ? static_cast<std::size_t>(pluck.slurSeconds * rate) : length;

  const double f0 = hertzOfMidi(pluck.midi);
  // Partials are chosen for the higher of the two pitches, so that none passes the frequency limit
  // after a slur upwards.
  const double highest = std::max(f0, pluck.slurMidi ? hertzOfMidi(*pluck.slurMidi) : 0.0);
  std::vector<Partial> partials;
  for (int k = 1; k <= kMostPartials; ++k) {
    if (partialHz(highest, k, b) > std::min(kHighestPartialHz, 0.45 * rate)) break;
    // A partial with a node at the pluck position is missing: at 0.2 those are partials 5, 10, 15
    // and so on.
    const double shape = std::sin(k * std::numbers::pi * pluck.pluckPosition) / std::pow(k, 1.3);
    partials.push_back({static_cast<double>(k), shape, {1.0, 0.0}});
  }

  std::vector<std::complex<double>> steps(partials.size());
  // Replaces only the rotation per sample. The states keep their phase and size, so a slur changes
  // the pitch without a click or a new attack.
  auto tune = [&](double hz) {
    for (std::size_t i = 0; i < partials.size(); ++i) {
      const int k = static_cast<int>(partials[i].number);
      const double partial = partialHz(hz, k, b);
      steps[i] = std::polar(std::exp(-decayPerSecond(hz, partial) / rate),
                            2.0 * std::numbers::pi * partial / rate);
    }
  };
  tune(f0);

  std::vector<double> out(length);
  double peak = 0.0;
  const auto ringEnd = static_cast<std::size_t>(pluck.ringSeconds * rate);
  for (std::size_t n = 0; n < length; ++n) {
    if (n == slurAt) tune(hertzOfMidi(*pluck.slurMidi));
    double sum = 0.0;
    for (std::size_t i = 0; i < partials.size(); ++i) {
      sum += partials[i].amplitude * partials[i].state.imag();
      partials[i].state *= steps[i];
    }
    const double t = n / rate;
    const double pick = t < kPickSeconds ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / kPickSeconds) : 1.0;
    const double damp = n < ringEnd ? 1.0 : std::exp(-static_cast<double>(n - ringEnd) / rate / kDampSeconds);
    out[n] = sum * pick * damp;
    peak = std::max(peak, std::abs(out[n]));
  }

  // Scaling by the measured peak makes the string's own sound reach exactly its level; the pick
  // noise comes on top.
  const double scale = peak > 0.0 ? pluck.level / peak : 0.0;
  std::normal_distribution<double> noise(0.0, 1.0);
  double last = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    out[n] *= scale;
    const double t = n / rate;
    if (t < 6.0 * kNoiseSeconds) {
      // A differenced burst: the pick's scrape is bright.
      const double white = noise(random);
      out[n] += settings.attackNoise * pluck.level * std::exp(-t / kNoiseSeconds) * (white - last);
      last = white;
    }
  }
  return out;
}

}  // namespace

std::vector<double> renderPlucks(std::span<const StringPluck> plucks, const SynthSettings& settings) {
  const double rate = settings.sampleRate;
  double endSeconds = settings.seconds;
  if (endSeconds <= 0.0) {
    for (const StringPluck& p : plucks) {
      endSeconds = std::max(endSeconds, p.onsetSeconds + p.ringSeconds + kDampTail);
    }
  }
  std::vector<double> mix(static_cast<std::size_t>(endSeconds * rate), 0.0);
  std::mt19937 random(settings.seed);
  for (const StringPluck& pluck : plucks) {
    const std::vector<double> string = renderString(pluck, settings, random);
    const auto start = static_cast<std::size_t>(std::llround(pluck.onsetSeconds * rate));
    // With a fixed length in the settings, strings that run past the end are cut there.
    for (std::size_t n = 0; n < string.size() && start + n < mix.size(); ++n) {
      mix[start + n] += string[n];
    }
  }
  if (settings.noiseRms > 0.0) {
    std::normal_distribution<double> noise(0.0, settings.noiseRms);
    for (double& x : mix) x += noise(random);
  }
  return mix;
}

}  // namespace kestrum
