#include <gtest/gtest.h>

#include "core/music/chord_name.h"
#include "music_fixtures.h"

namespace kestrum {
namespace {

using testing::guitarNotes;
using testing::pitches;

TEST(ChordName, FromPitches) {
  struct Case {
    std::vector<int> midis;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {{40, 47, 52, 56, 59, 64}, "E"},
      {{48, 52, 57}, "Am/C"},        // no reading with C or E as root
      {{48, 52, 55, 57}, "Am7/C"},
      {{40, 47}, "E5"},
      {{40, 47, 52}, "E5"},
      {{48, 50}, std::nullopt},      // a whole tone
      {{50, 55, 60}, "Gsus4/D"},     // G occurs before C
      {{50, 60, 55}, "Csus2/D"},
      {{43, 47, 53}, std::nullopt},  // a seventh without its fifth
      {{42, 46, 49, 52}, "F#7"},     // always sharps
      {{45, 48, 52, 55}, "Am7"},
      {{47, 50, 53, 57}, "Bm7b5"},
      {{40, 52, 64}, std::nullopt},  // octaves only
      {{-2, 2, 5}, "A#"},            // pitch classes of negative numbers stay in 0 to 11
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_nameFromPitches(pitches(c.midis)), c.name) << ::testing::PrintToString(c.midis);
  }
}

TEST(ChordName, BassIsTheFirstOfTheLowestPitch) {
  // Two notes share the lowest pitch; the chord is read over that class either way.
  EXPECT_EQ(_nameFromPitches(pitches({52, 48, 48, 55})), "C");
}

TEST(ChordName, GuitarFallsBackToTheChordBook) {
  // G2, B2 and G4: two pitch classes that fit no template, but the open G grip's fretted strings.
  const std::vector<TabNote> thirds = guitarNotes("3 x x x 2 3");
  EXPECT_EQ(_nameFromPitches(thirds), std::nullopt);
  EXPECT_EQ(chordName(thirds, Instrument::guitar), "G");
  EXPECT_EQ(chordName(thirds, Instrument::bass), std::nullopt);
  EXPECT_EQ(chordName(pitches({43}), Instrument::guitar), std::nullopt);
  EXPECT_EQ(chordName(pitches({43, 47, 53}), Instrument::guitar), std::nullopt);
}

TEST(ChordName, KnowsTheCatalogShapesInAFreshProcess) {
  // ctest runs every test in a process of its own, where nothing has built the chord catalog yet.
  const std::vector<TabNote> cadd9 = guitarNotes("3 3 0 2 3 x");
  EXPECT_EQ(_nameFromPitches(cadd9), std::nullopt);
  EXPECT_EQ(chordName(cadd9, Instrument::guitar), "Cadd9");
}

}  // namespace
}  // namespace kestrum
