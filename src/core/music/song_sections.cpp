/*
 * Turns a song's markers into sections that follow one another without gaps or overlaps.
 */
#include "core/music/song_sections.h"

#include <algorithm>

namespace kestrum {

std::vector<SongSection> songSections(const TabSong& song) {
  const int barCount = static_cast<int>(song.bars.size());
  std::vector<SongMarker> markers;
  for (const SongMarker& marker : song.markers) {
    if (marker.bar >= 0 && marker.bar < barCount) markers.push_back(marker);
  }
  // Stable, so markers on one bar keep the song's order and unique() below keeps the first.
  // unique() also needs equal bars side by side.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const SongMarker& a, const SongMarker& b) { return a.bar < b.bar; });
  markers.erase(std::unique(markers.begin(), markers.end(),
                            [](const SongMarker& a, const SongMarker& b) { return a.bar == b.bar; }),
                markers.end());
  std::vector<SongSection> sections;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    // With markers on bars 0 and 8 of a 12-bar song, the sections are 0-7 and 8-11.
    const int last = i + 1 < markers.size() ? markers[i + 1].bar - 1 : barCount - 1;
    sections.push_back({markers[i].name, markers[i].bar, last});
  }
  return sections;
}

}  // namespace kestrum
