// Per-frame and per-pluck cost of the practice run on a long song with a loop.
#include <benchmark/benchmark.h>

#include "allocation_count.h"
#include "core/music/practice_run.h"

namespace kestrum {
namespace {

// At 150 ms apart, 2000 moments make a song of 300,000 ms, or five minutes.
constexpr int kMoments = 2000;
constexpr int kGapMs = 150;

// 2000 moments, every fourth a three-note chord.
TabSong longSong() {
  std::vector<TabNote> notes;
  for (int i = 0; i < kMoments; ++i) {
    const int t = i * kGapMs;
    // Fret and pitch rise together, from fret 1 at MIDI 60 to fret 5 at 64; BM_PluckLooping cycles
    // through the same five pitches.
    notes.push_back({t, 2, 1 + i % 5, 140, 60 + i % 5, FrettingFinger::indexFinger});
    if (i % 4 == 0) {
      notes.push_back({t, 3, 2, 140, 57, FrettingFinger::middle});
      notes.push_back({t, 4, 2, 140, 52, FrettingFinger::ring});
    }
  }
  return TabSong("long", 100, std::move(notes), Instrument::guitar);
}

// A run playing inside a 4.8 s loop in the middle of the song, past its first wraps, so the
// previous, current and next passes all hold marks.
std::unique_ptr<PracticeRun> loopingRun() {
  auto run = std::make_unique<PracticeRun>(longSong());
  // The range spans 4800 / 150 = 32 moments, numbers 1000 to 1031, eight of them chords.
  run->setLoop(LoopRange{150000, 154800});
  run->play();
  // 1200 frames of 1/60 s come to about 20 s, roughly four times the loop's length.
  for (int i = 0; i < 1200; ++i) run->advance(std::chrono::microseconds(16667));
  return run;
}

void BM_AdvanceLooping(benchmark::State& state) {
  auto run = loopingRun();
  // Both subscriptions are held in named variables until the benchmark ends, with empty listeners
  // that add next to no work of their own.
  const Subscription onFrames = run->frames().listen([] {});
  const Subscription onChanges = run->changes().listen([] {});
  // Read after the song, run and listeners are set up, so their allocations stay out of the count.
  const long before = gAllocations.load();
  long frames = 0;
  for (auto _ : state) {
    run->advance(std::chrono::microseconds(16667));
    ++frames;
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before) / frames);
  state.counters["lap"] = run->lap();
}
BENCHMARK(BM_AdvanceLooping);

void BM_AdvancePlaying(benchmark::State& state) {
  auto run = std::make_unique<PracticeRun>(longSong());
  run->play();
  const long before = gAllocations.load();
  long frames = 0;
  for (auto _ : state) {
    run->advance(std::chrono::microseconds(16667));
    // The run stops at the song's end, so it is restarted off the clock. Pausing affects time
    // only: what restart allocates still enters allocs/frame.
    if (!run->playing()) {
      state.PauseTiming();
      run->restart();
      state.ResumeTiming();
    }
    ++frames;
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before) / frames);
}
BENCHMARK(BM_AdvancePlaying);

void BM_PluckLooping(benchmark::State& state) {
  auto run = loopingRun();
  int i = 0;
  for (auto _ : state) {
    run->pluck(60 + (i++ % 5), 20.0);
    // Plucks alone do not move the run forward, so once more than 200 effects are held, the run is
    // advanced by a second off the clock.
    if (run->effects().size() > 200) {
      state.PauseTiming();
      run->advance(std::chrono::microseconds(1000000));
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PluckLooping);

void BM_MomentNear(benchmark::State& state) {
  const SongTimeline timeline(longSong());
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeline.momentNear(t, 1.0));
    // 137 shares no factor with the 150 ms gap, so successive queries land at shifting distances
    // from a moment: 0, 137, 124, 111 ms past one, and so on.
    t += 137.0;
    // Subtracting the whole song length, a multiple of the gap, keeps that pattern going across
    // the wrap.
    if (t > kMoments * kGapMs) t -= kMoments * kGapMs;
  }
}
BENCHMARK(BM_MomentNear);

}  // namespace
}  // namespace kestrum
