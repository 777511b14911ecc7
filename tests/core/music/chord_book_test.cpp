/*
 * Tests the text notation for grips, the ordered list of known grips, and the conversions between
 * a grip and sounding notes. Recognition compares the notes of one moment with that list, whereas
 * notesForGrip goes the other way and turns a grip into timed notes.
 */
#include <gtest/gtest.h>

#include "core/music/chord_book.h"
#include "music_fixtures.h"

namespace kestrum {
namespace {

using testing::guitarNotes;

TEST(ChordBook, FixedGripsComeFirst) {
  const std::vector<ChordGrip>& grips = gripsToMatch();
  // Stops the test here if the list is short, since the lines below index up to 11.
  ASSERT_GE(grips.size(), 12u);
  EXPECT_EQ(grips[0], gripFrom("G", "3 0 0 0 2 3", "R---IM"));
  // The frets array counts from 0, so frets[0] is string 1, while fingerOn takes the string number
  // itself and answers nothing outside 1 to 6.
  EXPECT_EQ(grips[9].frets[0], std::nullopt);
  EXPECT_EQ(grips[9].fingerOn(2), FrettingFinger::pinky);
  EXPECT_EQ(grips[11].name, "Bm");
  EXPECT_EQ(grips[11].fingerOn(4), FrettingFinger::pinky);
  EXPECT_EQ(grips[0].fingerOn(0), std::nullopt);
  EXPECT_EQ(grips[0].fingerOn(7), std::nullopt);
}

TEST(ChordBook, GripNotationRejectsMalformedRows) {
  // Too few or too many frets, a word that is no number, a negative fret, a missing finger and an
  // unknown finger letter must each throw.
  for (const auto& [frets, fingers] : std::vector<std::pair<std::string, std::string>>{
           {"3 0 0 0 2", "R---IM"}, {"3 0 0 0 2 3 1", "R---IM"}, {"3 0 0 0 2 y", "R---IM"},
           {"3 0 0 0 2 -1", "R---IM"}, {"3 0 0 0 2 3", "R---I"}, {"3 0 0 0 2 3", "R---IX"}}) {
    EXPECT_THROW(gripFrom("G", frets, fingers), std::invalid_argument) << frets << " " << fingers;
  }
}

TEST(ChordBook, MatchingGrip) {
  struct Case {
    std::string frets;
    std::optional<std::string> name;
  };
  // Two fretted strings can be enough when the grip's open strings sound too: 0 0 0 2 2 0 is Em,
  // but the same two frets alone match nothing.
  const std::vector<Case> cases = {
      {"3 0 0 0 2 3", "G"},
      {"3 x x x 2 3", "G"},             // three fretted strings suffice
      {"x x x 2 2 x", std::nullopt},    // too few fretted strings without the open ones
      {"0 0 0 2 2 0", "Em"},            // not E (string 3 open) nor Em7 (string 2 open)
      {"0 1 0 2 3 0", std::nullopt},    // a low E under a C
      {"0 1 0 2 3 x", "C"},
      {"x 1 x 2 3 x", "C"},             // open strings of a grip may be missing
      {"x 5 3 2 4 2", "F#7"},
      {"7 7 7 9 9 7", "Bm"},
      {"3 1 0 0 2 3", std::nullopt},    // a fretted note where the grip rings open
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ChordGrip> grip = matchingGrip(guitarNotes(c.frets));
    EXPECT_EQ(grip ? std::optional(grip->name) : std::nullopt, c.name) << c.frets;
  }
}

TEST(ChordBook, StringsOffTheNeckSpoilTheMoment) {
  for (int string : {0, 7}) {
    std::vector<TabNote> notes = guitarNotes("3 0 0 0 2 3");
    notes.push_back(TabNote{0, string, 0, 500, 40, {}});
    EXPECT_FALSE(matchingGrip(notes)) << string;
  }
}

TEST(ChordBook, LaterNoteOnAStringWins) {
  // String 1 first gets fret 5, which G doesn't have; the note appended at the same time replaces
  // it with fret 3.
  std::vector<TabNote> notes = guitarNotes("5 0 0 0 2 3");
  notes.push_back(TabNote{0, 1, 3, 500, 67, {}});
  ASSERT_TRUE(matchingGrip(notes));
  EXPECT_EQ(matchingGrip(notes)->name, "G");
}

TEST(ChordBook, NotesForGrip) {
  const std::vector<TabNote> notes = notesForGrip(gripsToMatch()[1], 1000, 500);
  // String 6 is unplayed in this grip and yields no note. Pitch is the open string plus the fret,
  // as 59 + 1 = 60 on string 2.
  const std::vector<TabNote> expected = {
      {1000, 1, 0, 500, 64, std::nullopt},
      {1000, 2, 1, 500, 60, FrettingFinger::indexFinger},
      {1000, 3, 0, 500, 55, std::nullopt},
      {1000, 4, 2, 500, 52, FrettingFinger::middle},
      {1000, 5, 3, 500, 48, FrettingFinger::ring},
  };
  EXPECT_EQ(notes, expected);
}

}  // namespace
}  // namespace kestrum
