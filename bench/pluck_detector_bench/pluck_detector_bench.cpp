// Seconds of input heard per CPU second by the pluck detector (blocks of 256 samples) and by
// aubio's note detector on the same 30 s performance, with the ratio of the two, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "allocation_count.h"
#include "core/audio/pluck_detector.h"
#include "listeners.h"
#include "support/played_cases.h"

namespace kestrum {
namespace {

constexpr double kSeconds = 30.0;
constexpr std::size_t kBlock = 256;
const char* const kRealTime = "x_realtime";

struct Setting {
  Instrument instrument;
  int rate;
  std::string name() const { return std::string(nameOf(instrument)) + "_" + std::to_string(rate); }
};
constexpr Setting kSettings[] = {{Instrument::guitar, 48000}, {Instrument::bass, 44100}};
constexpr int kAubioSizes[][2] = {{1024, 256}, {512, 128}};

// Each performance is made once, on first request, and kept under the setting's name, so our
// detector and both aubio runs hear the same samples. The returned reference stays valid because
// adding to a std::map doesn't move its other elements.
const PlayedCase& performance(const Setting& s) {
  static std::map<std::string, PlayedCase> made;
  auto [it, fresh] = made.try_emplace(s.name());
  if (fresh) it->second = mixedPerformance(s.instrument, s.rate, kSeconds);
  return it->second;
}

void hearOurs(benchmark::State& state, Setting s) {
  // Fetched before the timing loop, so making the performance isn't counted in the rate.
  const std::vector<double>& samples = performance(s).samples;
  const std::span<const double> all(samples);
  long plucks = 0;
  long allocations = 0;
  for (auto _ : state) {
    // A new detector for each pass keeps one pass's state out of the next. Its construction is
    // timed, but its allocations fall before the first reading of the counter.
    PluckDetector detector(s.instrument, s.rate);
    std::vector<Pluck> found;
    found.reserve(16);
    const long before = gAllocations.load(std::memory_order_relaxed);
    for (std::size_t at = 0; at < all.size(); at += kBlock) {
      // Clearing keeps the reserved capacity, so the list itself allocates only if one block
      // yields more than 16 entries.
      found.clear();
      // The last block may be short: 1,323,000 samples (30 s at 44100) make 5167 full blocks and
      // one of 248.
      detector.hear(all.subspan(at, std::min(kBlock, all.size() - at)), found);
      // Entries carrying evidence are left out of the pluck count.
      for (const Pluck& p : found) plucks += p.evidence ? 0 : 1;
      benchmark::DoNotOptimize(found.data());
    }
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
  }
  // The library multiplies this value by the iterations and divides by CPU time, so passes of 0.1
  // s each show as 300.
  state.counters[kRealTime] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["plucks"] = static_cast<double>(plucks) / static_cast<double>(state.iterations());
  // Into a list the caller reserved, evidence included: nothing is allocated.
  state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void hearAubio(benchmark::State& state, Setting s, int window, int hop) {
  const std::vector<double>& samples = performance(s).samples;
  long notes = 0;
  for (auto _ : state) {
    AubioNotes aubio(window, hop, s.rate);
    // Aubio gets the whole performance in one call, with its construction timed as ours is.
    notes += static_cast<long>(aubio.hear(samples).size());
  }
  state.counters[kRealTime] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["plucks"] = static_cast<double>(notes) / static_cast<double>(state.iterations());
}

// Registration and the reporter's lookup both build names here and in aubioName, so the two always
// match.
std::string oursName(const Setting& s) { return "kestrum/" + s.name(); }
std::string aubioName(const Setting& s, const int size[2]) {
  return "aubio/" + s.name() + "/" + std::to_string(size[0]) + "_" + std::to_string(size[1]);
}

// Prints, after the usual table, how many times faster than each aubio setting ours ran.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto counter = run.counters.find(kRealTime);
      // Aggregate rows such as means are skipped. If a benchmark is repeated under one name, the
      // last repetition's rate stays.
      if (run.run_type == Run::RT_Iteration && counter != run.counters.end()) {
        rates_[run.benchmark_name()] = counter->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Setting& s : kSettings) {
      const auto ours = rates_.find(oursName(s));
      // A command-line filter can leave a benchmark out, so a missing rate drops its line or, for
      // aubio, just that ratio.
      if (ours == rates_.end()) continue;
      std::printf("%s: %.0f x real time", s.name().c_str(), ours->second);
      for (const auto& size : kAubioSizes) {
        const auto theirs = rates_.find(aubioName(s, size));
        if (theirs != rates_.end()) {
          std::printf("; %.1f x aubio %d/%d (%.0f x real time)", ours->second / theirs->second, size[0],
                      size[1], theirs->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  using namespace kestrum;
  for (const Setting& s : kSettings) {
    benchmark::RegisterBenchmark(oursName(s).c_str(), hearOurs, s)->Unit(benchmark::kMillisecond);
    for (const auto& size : kAubioSizes) {
      benchmark::RegisterBenchmark(aubioName(s, size).c_str(), hearAubio, s, size[0], size[1])
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains ends the program with 1 before
  // anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
