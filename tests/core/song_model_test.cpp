/*
 * Checks the song model beneath the timeline and the run: a song's length, its generated bars,
 * note copies, the instruments' tuning tables and the built-in warm-ups. Other tests lean on the
 * warm-up figures held here, such as the guitar's 4100 ms, so a change to that song shows up in
 * them too.
 */
#include <gtest/gtest.h>

#include "core/data/demo_song.h"
#include "core/models/tab_song.h"

namespace kestrum {
namespace {

TabNote at(int timeMs, int durationMs) { return TabNote{timeMs, 1, 0, durationMs, 64, {}}; }

TEST(TabSong, LengthIsLatestNoteEndInAnyOrder) {
  EXPECT_EQ(TabSong("a", 100, std::vector<TabNote>{}, Instrument::guitar).lengthMs(), 0);
  // The note at 0 rings until 7200 and outlasts the one that starts last, which ends at 5100.
  TabSong song("a", 100, {at(5000, 100), at(0, 7200), at(3000, 500)}, Instrument::guitar);
  EXPECT_EQ(song.lengthMs(), 7200);
}

TEST(TabSong, CommonTimeBarsRoundEachEdge) {
  struct Case {
    int bpm;
    int lastEndMs;
    std::vector<SongBar> bars;
  };
  // At 90 bpm a bar is 2666.67 ms, so the second edge is 5333, not twice the rounded 2667. An end
  // exactly on an edge adds no bar, while 2401 is 1 ms past one and does.
  const std::vector<Case> cases = {
      {100, 7200, {{0, 2400, 4}, {2400, 4800, 4}, {4800, 7200, 4}}},
      {90, 7000, {{0, 2667, 4}, {2667, 5333, 4}, {5333, 8000, 4}}},
      {100, 2401, {{0, 2400, 4}, {2400, 4800, 4}}},
  };
  for (const Case& c : cases) {
    // The odd bar given here must be replaced, not kept beside the new ones.
    TabSong song("a", c.bpm, {at(0, c.lastEndMs)}, Instrument::guitar, {{0, 1, 3}});
    TabSong barred = song.withCommonTimeBars();
    EXPECT_EQ(barred.bars, c.bars) << c.bpm << " bpm";
    EXPECT_EQ(barred.noteList, song.noteList) << "the note list is shared";
  }
  EXPECT_TRUE(TabSong("a", 90, std::vector<TabNote>{}, Instrument::guitar, {{0, 1, 3}})
                  .withCommonTimeBars()
                  .bars.empty());
}

TEST(TabSong, WithFingerCopies) {
  TabNote fretted{0, 2, 1, 500, 60, FrettingFinger::indexFinger};
  TabNote bare = fretted.withFinger(std::nullopt);
  EXPECT_FALSE(bare.finger);
  EXPECT_EQ(fretted.finger, FrettingFinger::indexFinger);
  EXPECT_EQ(bare.midi, 60);
}

TEST(Instrument, StringsAndNames) {
  EXPECT_EQ(stringCount(Instrument::guitar), 6);
  EXPECT_EQ(stringCount(Instrument::bass), 4);
  // Index 0 is string 1, the highest, so the bass runs from 43 down to 28.
  EXPECT_EQ(openMidi(Instrument::bass)[0], 43);
  EXPECT_EQ(openMidi(Instrument::bass)[3], 28);
  EXPECT_EQ(stringNames(Instrument::bass)[0], "G");
  EXPECT_EQ(instrumentNamed("bass"), Instrument::bass);
  // Names match exactly, capitals included, and an unknown one gives no instrument.
  EXPECT_FALSE(instrumentNamed("Bass"));
}

TEST(DemoSong, WarmUpsAreSharedAndBarred) {
  // Comparing addresses proves that repeated calls return one shared song, not equal copies.
  EXPECT_EQ(&warmUpFor(Instrument::bass), &warmUpFor(Instrument::bass));
  const TabSong& guitar = warmUpFor(Instrument::guitar);
  // Eight notes, though only seven moments. The last starts at 3600 and rings for 500 ms, giving
  // 4100, which needs two bars of 2400.
  EXPECT_EQ(guitar.notes().size(), 8u);
  EXPECT_EQ(guitar.lengthMs(), 4100);
  EXPECT_EQ(guitar.bars.size(), 2u);
  const TabSong& bass = warmUpFor(Instrument::bass);
  EXPECT_EQ(bass.lengthMs(), 7200);
  EXPECT_EQ(bass.bars.size(), 3u);
}

}  // namespace
}  // namespace kestrum
