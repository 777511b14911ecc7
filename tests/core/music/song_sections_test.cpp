/*
 * Checks how a song's markers are turned into sections, given as a name with a first and a last
 * bar. Bars count from 0 and both ends are included. Markers are put in bar order first, since a
 * section's end depends on the marker that follows it.
 */
#include "core/music/song_sections.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TabSong withBarsAndMarkers(int barCount, std::vector<SongMarker> markers) {
  std::vector<SongBar> bars;
  for (int i = 0; i < barCount; ++i) bars.push_back({i * 2000, (i + 1) * 2000, 4});
  // One note is enough, as the cases differ only in their bars and markers.
  TabSong song("s", 120, std::vector<TabNote>{{0, 1, 0, 500, 64}}, Instrument::guitar, std::move(bars));
  song.markers = std::move(markers);
  return song;
}

TEST(SongSections, EachRunsToTheBarBeforeTheNextMarkerAndTheLastToTheEnd) {
  struct Case {
    const char* what;
    int bars;
    std::vector<SongMarker> markers;
    std::vector<SongSection> sections;
  };
  // With nine bars, Solo at 5 ends at 7 because Outro starts at 8, and Outro ends at 8, the last
  // bar. With four bars the valid ones are 0 to 3, so markers at 4 and -1 are dropped.
  const Case cases[] = {
      {"none", 9, {}, {}},
      {"as markers.gp has them", 9, {{"Intro", 0}, {"Chorus", 2}, {"Solo", 5}, {"Outro", 8}},
       {{"Intro", 0, 1}, {"Chorus", 2, 4}, {"Solo", 5, 7}, {"Outro", 8, 8}}},
      {"the first after a few bars", 6, {{"Verse", 3}}, {{"Verse", 3, 5}}},
      {"out of order", 6, {{"B", 4}, {"A", 1}}, {{"A", 1, 3}, {"B", 4, 5}}},
      {"two on one bar: the first", 4, {{"A", 2}, {"B", 2}}, {{"A", 2, 3}}},
      {"off the bars", 4, {{"Gone", 4}, {"Before", -1}, {"A", 0}}, {{"A", 0, 3}}},
      {"a repeated section once per pass", 5, {{"Verse", 0}, {"Verse", 2}, {"End", 4}},
       {{"Verse", 0, 1}, {"Verse", 2, 3}, {"End", 4, 4}}},
      {"no bars", 0, {{"A", 0}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(songSections(withBarsAndMarkers(c.bars, c.markers)), c.sections) << c.what;
}

}  // namespace
}  // namespace kestrum
