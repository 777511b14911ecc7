#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/music/practice_run.h"

namespace kestrum::testing {

// Guitar notes at one time from frets written string 1 first ("3 0 0 0 2 3", "x x 2 2 x x").
inline std::vector<TabNote> guitarNotes(const std::string& frets, int timeMs = 0) {
  constexpr int kOpen[] = {64, 59, 55, 50, 45, 40};
  std::vector<TabNote> notes;
  std::istringstream words(frets);
  std::string word;
  for (int string = 1; words >> word && string <= 6; ++string) {
    if (word == "x") continue;
    const int fret = std::stoi(word);
    notes.push_back(TabNote{timeMs, string, fret, 500, kOpen[string - 1] + fret, {}});
  }
  return notes;
}

// Notes that carry only pitches, in the given order.
inline std::vector<TabNote> pitches(const std::vector<int>& midis) {
  std::vector<TabNote> notes;
  for (int midi : midis) notes.push_back(TabNote{0, 1, 0, 500, midi, {}});
  return notes;
}

// Advances in display frames until the playhead reaches song time ms (the last frame lands on it).
inline void playTo(PracticeRun& run, double ms) {
  while (run.playing() && run.positionMs() < ms - 1e-6) {
    const double realMs = std::min(16.0, (ms - run.positionMs()) / run.speed());
    run.advance(std::chrono::microseconds(std::llround(realMs * 1000)));
  }
}

}  // namespace kestrum::testing
