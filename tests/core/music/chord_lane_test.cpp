/*
 * Tests the chord lane, an ordered list of chord cards with durations that is edited by drops,
 * resizing and removal and then turned into a playable song. The editing functions return a new
 * lane and leave their input alone, so one lane can serve several checks. songFromLane lays the
 * chords end to end after a 500 ms lead-in.
 */
#include <gtest/gtest.h>

#include "core/music/chord_book.h"
#include "core/music/chord_lane.h"

namespace kestrum {
namespace {

// The returned reference stays valid because chordBlocks keeps handing out the same list. A
// misspelt name throws rather than letting a test run on a wrong card.
const ChordBlock& card(const std::string& name) {
  for (const ChordBlock& block : chordBlocks()) {
    if (block.name == name) return block;
  }
  throw std::out_of_range(name);
}

std::vector<LaneChord> lane(const std::vector<std::string>& names) {
  std::vector<LaneChord> chords;
  for (const std::string& name : names) chords.push_back({card(name), kDroppedChordMs});
  return chords;
}

// Sets only the block, which means a new card; moveDrag sets only fromIndex, which means a chord
// already in the lane.
LaneDrag cardDrag(const std::string& name) {
  LaneDrag drag;
  drag.block = card(name);
  return drag;
}

LaneDrag moveDrag(int fromIndex) {
  LaneDrag drag;
  drag.fromIndex = fromIndex;
  return drag;
}

std::vector<std::string> names(const std::vector<LaneChord>& chords) {
  std::vector<std::string> out;
  for (const LaneChord& chord : chords) out.push_back(chord.block.name);
  return out;
}

TEST(ChordLane, EmptyLaneIsASilentSong) {
  const TabSong song = songFromLane({});
  EXPECT_EQ(song.title, "Changes");
  EXPECT_TRUE(song.notes().empty());
  EXPECT_EQ(song.bpm, 60);
  EXPECT_EQ(song.instrument, Instrument::guitar);
  EXPECT_TRUE(song.bars.empty());
}

TEST(ChordLane, ChordsFollowOneAnother) {
  const TabSong song = songFromLane({{card("G"), 2000}, {card("C"), 1500}});
  EXPECT_EQ(song.title, "G \u00b7 C");
  // G starts at 500 and lasts 2000, so C starts at 2500 and ends at 4000, the song's length. Six
  // strings sound in G and five in C, hence 11 notes.
  std::vector<TabNote> expected = notesForGrip(card("G").grip, 500, 2000);
  const std::vector<TabNote> c = notesForGrip(card("C").grip, 2500, 1500);
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(song.notes(), expected);
  EXPECT_EQ(expected.size(), 11u);
  EXPECT_EQ(song.lengthMs(), 4000);
}

TEST(ChordLane, Drops) {
  struct Case {
    std::vector<std::string> before;
    LaneDrag drag;
    int gap;
    std::vector<std::string> after;
  };
  const std::vector<std::string> three = {"G", "C", "D"};
  // A drag that names both a new card and a lane chord is ambiguous and must change nothing.
  LaneDrag both = cardDrag("Em");
  both.fromIndex = 1;
  // Gaps are counted in the lane as it was before the drag, from 0 to its size. Moving chord 0 to
  // gap 3 therefore lands it at index 2 once it has been taken out, and gaps 0 and 1 both leave it
  // where it was.
  const std::vector<Case> cases = {
      {{}, cardDrag("Em"), 0, {"Em"}},
      {three, cardDrag("Em"), 1, {"G", "Em", "C", "D"}},
      {three, cardDrag("Em"), 3, {"G", "C", "D", "Em"}},
      {three, moveDrag(0), 3, {"C", "D", "G"}},
      {three, moveDrag(0), 1, three},
      {three, moveDrag(0), 0, three},
      {three, moveDrag(2), 0, {"D", "G", "C"}},
      {three, moveDrag(1), 3, {"G", "D", "C"}},
      // Nothing to place, or nowhere to place it.
      {three, moveDrag(5), 0, three},
      {three, LaneDrag{}, 0, three},
      {three, both, 0, three},
      {three, cardDrag("Em"), 4, three},
      {three, cardDrag("Em"), -1, three},
  };
  for (const Case& c : cases) {
    const std::vector<LaneChord> after = acceptLaneDrop(lane(c.before), c.drag, c.gap);
    EXPECT_EQ(names(after), c.after) << ::testing::PrintToString(c.before) << " gap " << c.gap;
  }
  const std::vector<LaneChord> one = acceptLaneDrop({}, cardDrag("Em"), 0);
  EXPECT_EQ(songFromLane(one).notes().front().timeMs, 500);
  // 500 of lead-in plus the 2000 a dropped chord lasts.
  EXPECT_EQ(songFromLane(one).lengthMs(), 2500);
}

TEST(ChordLane, DurationAndRemoval) {
  const std::vector<LaneChord> chords = lane({"G", "C"});
  EXPECT_EQ(setLaneDuration(chords, 1, 3200)[1].durationMs, 3200);
  // Durations are held between 400 and 6000 ms.
  EXPECT_EQ(setLaneDuration(chords, 1, 100)[1].durationMs, 400);
  EXPECT_EQ(setLaneDuration(chords, 0, 9000)[0].durationMs, 6000);
  // An index outside the lane returns it unchanged, here as in removeLaneChord.
  EXPECT_EQ(setLaneDuration(chords, 2, 3000), chords);
  EXPECT_EQ(names(removeLaneChord(chords, 0)), (std::vector<std::string>{"C"}));
  EXPECT_EQ(removeLaneChord(chords, 2), chords);
  EXPECT_EQ(removeLaneChord(chords, -1), chords);
}

TEST(ChordLane, FingerStays) {
  struct Case {
    const char* first;
    const char* second;
    bool stays;
  };
  // A finger stays only if it holds the same string at the same fret in both grips. G and C both
  // use the ring finger, but on string 1 and string 5, so it has to move.
  for (const Case& c : std::vector<Case>{{"C", "Am", true},
                                         {"G", "C", false},
                                         {"E", "Em", true},
                                         {"Em", "E", true},
                                         {"A", "Asus2", true},
                                         {"A", "Am", false},  // same frets, other fingers
                                         {"G", "Em", false},  // open strings never count
                                         {"F", "Fm", true}}) {
    EXPECT_EQ(fingerStays(card(c.first).grip, card(c.second).grip), c.stays)
        << c.first << " to " << c.second;
  }
}

}  // namespace
}  // namespace kestrum
