#pragma once

#include <string>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

// A named stretch of a song, as a loop over bars (from 0, both included).
struct SongSection {
  std::string name;
  int firstBar = 0;
  int lastBar = 0;
  bool operator==(const SongSection&) const = default;
};

// The song's sections in bar order: each runs from its marker's bar to the bar before the next
// marker, the last to the song's last bar. Markers off the song's bars are left out, and of two on
// one bar the first counts. Bars before the first marker belong to no section.
std::vector<SongSection> songSections(const TabSong& song);

}  // namespace kestrum
