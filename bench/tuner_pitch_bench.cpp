// The cost of one tuner reading at 48 kHz, for the lowest and highest strings it reads, and of
// listening to a whole second (40 readings) in the ear's blocks of 256 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "allocation_count.h"
#include "core/audio/pitch.h"
#include "core/audio/tuner_pitch.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr double kBudgetUs = 50;

// A decaying string with a few harmonics.
std::vector<double> string(double hz, double seconds, double level = 0.3) {
  std::vector<double> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / kRate;
    const double phase = 2 * std::numbers::pi * hz * t;
    samples[i] = level * std::exp(-t) * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase));
  }
  return samples;
}

// lowestHz: four semitones under the lowest open string, 32.7 Hz on bass and 65.4 Hz on guitar.
void oneReading(benchmark::State& state, int midi, double lowestHz, double level) {
  TunerPitch tuner(kRate, lowestHz, 1400);
  const std::vector<double> samples = string(hertzOfMidi(midi), 0.5, level);
  tuner.hear(samples);
  const long before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(tuner.read());
  state.counters["allocs"] = double(gAllocations.load() - before) / double(state.iterations());
  // The 50 µs a reading may cost over what it costs: 1 or more meets the goal.
  state.counters["x_budget"] = benchmark::Counter(kBudgetUs * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(oneReading, bass_E1, 28, 32.7, 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneReading, bass_A1, 33, 32.7, 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneReading, guitar_E2, 40, 65.4, 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneReading, guitar_A4, 69, 65.4, 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneReading, guitar_E6, 88, 65.4, 0.3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneReading, bass_silence, 28, 32.7, 0.0)->Unit(benchmark::kMicrosecond);

void listenASecond(benchmark::State& state) {
  const std::vector<double> samples = string(hertzOfMidi(40), 1.0);
  const std::span<const double> all(samples);
  for (auto _ : state) {
    TunerPitch tuner(kRate, 32.7, 1400);
    for (std::size_t at = 0; at < all.size(); at += 256) tuner.hear(all.subspan(at, std::min<std::size_t>(256, all.size() - at)));
    benchmark::DoNotOptimize(tuner.hz());
  }
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(listenASecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum
