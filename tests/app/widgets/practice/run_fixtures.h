#pragma once

#include <chrono>
#include <cmath>
#include <vector>

#include "core/music/practice_run.h"

namespace kestrum::testing {

// One note (B string, fret 1: MIDI 60) at each time, at 100 bpm.
inline TabSong singles(const std::vector<int>& times, std::vector<SongBar> bars = {}) {
  std::vector<TabNote> notes;
  for (int t : times) notes.push_back({t, 2, 1, 300, 60, FrettingFinger::indexFinger});
  return TabSong("t", 100, std::move(notes), Instrument::guitar, std::move(bars));
}

// Advances in display frames until the playhead reaches song time ms.
inline void playTo(PracticeRun& run, double ms) {
  while (run.playing() && run.positionMs() < ms - 1e-6) {
    const double realMs = std::min(16.0, (ms - run.positionMs()) / run.speed());
    run.advance(std::chrono::microseconds(std::llround(realMs * 1000)));
  }
}

// Plays from the start and plucks the moment at each given index on time.
inline void playAndHit(PracticeRun& run, const std::vector<std::size_t>& hits) {
  if (!run.playing()) run.play();
  for (std::size_t i : hits) {
    const SongMoment& moment = run.timeline().moments()[i];
    playTo(run, moment.timeMs);
    run.pluck(moment.notes.front().midi, 0);
  }
}

}  // namespace kestrum::testing
