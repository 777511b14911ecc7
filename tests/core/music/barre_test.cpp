/*
 * Checks how a barre is found in fingered notes and how a grip becomes a chart. Notes number their
 * strings from 1, while chart columns count from 0 in the opposite direction, so column 0 shows
 * string 6 and column 5 shows string 1. Grips are written string 1 first, so a row and its chart
 * read in mirrored order.
 */
#include <gtest/gtest.h>

#include "core/music/barre.h"
#include "core/music/chord_chart.h"

namespace kestrum {
namespace {

constexpr auto I = FrettingFinger::indexFinger;
constexpr auto M = FrettingFinger::middle;
constexpr auto R = FrettingFinger::ring;
constexpr auto P = FrettingFinger::pinky;

// The pitch is 40 plus the fret whatever the string, so it isn't the real pitch; cases built here
// may rely only on string, fret and finger.
TabNote fretted(int string, int fret, std::optional<FrettingFinger> finger) {
  return TabNote{0, string, fret, 500, 40 + fret, finger};
}

TEST(IndexBarre, FoundOnlyWhenNothingLowerLiesUnderIt) {
  const std::vector<TabNote> bMinorAtFive = {fretted(1, 5, I), fretted(2, 5, I), fretted(3, 6, M),
                                             fretted(4, 7, P), fretted(5, 7, R), fretted(6, 5, I)};
  EXPECT_EQ(indexBarre(bMinorAtFive), (IndexBarre{1, 6}));

  struct Case {
    const char* what;
    std::vector<TabNote> notes;
  };
  std::vector<TabNote> openUnder = bMinorAtFive;
  // Element 3 is string 4; opening it puts fret 0 between strings 1 and 6, below the barre at fret
  // 5.
  openUnder[3] = fretted(4, 0, std::nullopt);
  const std::vector<Case> none = {
      {"open string under the span", openUnder},
      {"one index note", {fretted(2, 5, I), fretted(3, 7, R)}},
      {"index notes at two frets", {fretted(1, 5, I), fretted(4, 7, I)}},
      {"one string", {fretted(3, 2, I), fretted(3, 2, I)}},
      {"lower fret between", {fretted(1, 5, I), fretted(2, 4, M), fretted(3, 5, I)}},
      {"open index notes", {fretted(1, 0, I), fretted(3, 0, I)}},
  };
  for (const Case& c : none) EXPECT_FALSE(indexBarre(c.notes)) << c.what;
}

TEST(ChordChart, OpenEAtTheNut) {
  const ChordGrip e = gripFrom("E", "0 0 1 2 2 0", "--IRM-");
  for (bool flats : {false, true}) {
    const ChordChart chart = chartFor(e, flats);
    EXPECT_EQ(chart.baseFret, 0);
    // The window keeps four frets although the highest fret in this grip is 2.
    EXPECT_EQ(chart.fretCount, 4);
    EXPECT_TRUE(chart.barres.empty());
    const std::vector<std::string> notes = {"E", "B", "E", flats ? "Ab" : "G#", "B", "E"};
    // Column 3 is string 3 at fret 1, the one note here whose spelling depends on the flats flag.
    for (int column = 0; column < 6; ++column) {
      EXPECT_EQ(chart.strings[column].note, notes[column]) << column;
    }
    EXPECT_EQ(chart.strings[0], (ChartString{0, std::nullopt, "E"}));
    EXPECT_EQ(chart.strings[3], (ChartString{1, I, flats ? "Ab" : "G#"}));
  }
}

TEST(ChordChart, WindowsAndBarres) {
  struct Case {
    const char* frets;
    const char* fingers;
    int baseFret;
    int fretCount;
    std::vector<ChartBarre> barres;
  };
  // A grip reaching no higher than fret 4 is drawn from the nut. Above that the window starts at
  // the lowest fret held, as 3 for a highest fret of 5, unless an open string pins it to the nut
  // and the count grows to 5. A barre needs one finger on one fret: in the row at 8, P and R share
  // fret 10 and make none.
  const std::vector<Case> cases = {
      {"7 7 7 9 9 7", "IIIPRI", 7, 4, {{I, 7, 0, 5}}},
      {"2 3 4 4 2 x", "IMRRI-", 0, 4, {{I, 2, 1, 5}, {R, 4, 2, 3}}},
      {"5 5 5 5 3 x", "PPPPI-", 3, 4, {{P, 5, 2, 5}}},       // highest 5, no open string
      {"5 5 5 5 3 0", "PPPPI-", 0, 5, {{P, 5, 2, 5}}},       // one open string: at the nut
      {"8 10 9 10 8 x", "IPMRI-", 8, 4, {{I, 8, 1, 5}}},
      {"3 x 3 x x x", "I-I---", 0, 4, {{I, 3, 3, 5}}},       // columns between need not join
      {"x x x x x x", "------", 0, 4, {}},
  };
  for (const Case& c : cases) {
    const ChordChart chart = chartFor(gripFrom("?", c.frets, c.fingers), false);
    EXPECT_EQ(chart.baseFret, c.baseFret) << c.frets;
    EXPECT_EQ(chart.fretCount, c.fretCount) << c.frets;
    EXPECT_EQ(chart.barres, c.barres) << c.frets;
  }
}

TEST(ChordChart, CoversOnlyStringsOfItsBarres) {
  const ChordChart bm = chartFor(gripFrom("Bm", "2 3 4 4 2 x", "IMRRI-"), false);
  // Column 4 is string 2, held by M at fret 3; it lies inside the index barre's span from 1 to 5
  // but isn't covered.
  const std::vector<bool> covered = {false, true, true, true, false, true};
  for (int column = 0; column < 6; ++column) EXPECT_EQ(bm.covers(column), covered[column]) << column;
  EXPECT_FALSE(bm.covers(-1));
  EXPECT_FALSE(bm.covers(6));
  EXPECT_EQ(bm.strings[0], ChartString{});
}

}  // namespace
}  // namespace kestrum
