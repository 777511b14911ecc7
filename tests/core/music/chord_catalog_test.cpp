/*
 * Pins down the catalog of chord cards: its groups, generated names, generated fingerings and
 * sections, and its place in chord recognition. Cards live in one shared list, which lookups by
 * name point into and which blocksIn filters by group and section. The same cards' grips are
 * appended to the fixed grips that recognition searches, so order matters in both lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/music/chord_book.h"
#include "core/music/chord_catalog.h"
#include "music_fixtures.h"

namespace kestrum {
namespace {

// Keeps catalog order, so the name tests check the sequence of the cards as well as their
// presence.
std::vector<std::string> namesIn(ChordGroup group) {
  std::vector<std::string> names;
  for (const ChordBlock& block : chordBlocks()) {
    if (block.group == group) names.push_back(block.name);
  }
  return names;
}

TEST(ChordCatalog, GroupsInCatalogOrderWithUniqueNames) {
  const std::vector<ChordBlock>& blocks = chordBlocks();
  ASSERT_EQ(blocks.size(), 183u);
  std::vector<ChordGroup> order;
  std::map<ChordGroup, int> counts;
  std::set<std::string> names;
  for (const ChordBlock& block : blocks) {
    // A group is recorded whenever it differs from the one before, so a group split into two runs
    // would appear twice and fail the comparison.
    if (order.empty() || order.back() != block.group) order.push_back(block.group);
    ++counts[block.group];
    names.insert(block.name);
  }
  EXPECT_EQ(order, (std::vector<ChordGroup>{ChordGroup::open, ChordGroup::seventh, ChordGroup::sus,
                                            ChordGroup::more, ChordGroup::barre, ChordGroup::power}));
  EXPECT_EQ(counts, (std::map<ChordGroup, int>{{ChordGroup::open, 9}, {ChordGroup::seventh, 15},
                                               {ChordGroup::sus, 7}, {ChordGroup::more, 8},
                                               {ChordGroup::barre, 120}, {ChordGroup::power, 24}}));
  EXPECT_EQ(names.size(), blocks.size());
  // Repeated calls must return the same vector, because blockNamed hands out pointers into it and
  // the loop below compares addresses, not contents.
  EXPECT_EQ(&chordBlocks(), &blocks);
  for (const ChordBlock& block : blocks) EXPECT_EQ(blockNamed(block.name), &block);
  // The shape suffix only keeps card names unique; the grip carries the plain chord name.
  EXPECT_EQ(blockNamed("Bb E-shape")->grip.name, "Bb");
  EXPECT_EQ(blockNamed("H7"), nullptr);
  EXPECT_EQ(blockNamed(""), nullptr);
}

TEST(ChordCatalog, GeneratedCardNames) {
  // Cards run fret by fret from 1 to 12, the E shape before the A shape, each in five qualities:
  // 12 x 2 x 5 = 120. A plain name goes to its first card and later ones get a suffix: Bb is the A
  // shape at fret 1, so the E shape at fret 6 becomes Bb E-shape. G already has a suffix at its
  // first barre because another group holds the plain name.
  const std::vector<std::string> barre = {
      "F", "Fm", "F7", "Fm7", "Fmaj7 E-shape", "Bb", "Bbm", "Bb7", "Bbm7", "Bbmaj7", "F#", "F#m",
      "F#7 E-shape", "F#m7", "F#maj7", "B", "Bm A-shape", "B7 A-shape", "Bm7", "Bmaj7", "G E-shape",
      "Gm", "G7 E-shape", "Gm7", "Gmaj7 E-shape", "C A-shape", "Cm", "C7 A-shape", "Cm7",
      "Cmaj7 A-shape", "Ab", "Abm", "Ab7", "Abm7", "Abmaj7", "C#", "C#m", "C#7", "C#m7", "C#maj7",
      "A E-shape", "Am E-shape", "A7 E-shape", "Am7 E-shape", "Amaj7 E-shape", "D A-shape",
      "Dm A-shape", "D7 A-shape", "Dm7 A-shape", "Dmaj7 A-shape", "Bb E-shape", "Bbm E-shape",
      "Bb7 E-shape", "Bbm7 E-shape", "Bbmaj7 E-shape", "Eb", "Ebm", "Eb7", "Ebm7", "Ebmaj7",
      "B E-shape", "Bm E-shape", "B7 E-shape", "Bm7 E-shape", "Bmaj7 E-shape", "E A-shape",
      "Em A-shape", "E7 A-shape", "Em7 A-shape", "Emaj7", "C E-shape", "Cm E-shape", "C7 E-shape",
      "Cm7 E-shape", "Cmaj7 E-shape", "F A-shape", "Fm A-shape", "F7 A-shape", "Fm7 A-shape",
      "Fmaj7 A-shape", "C# E-shape", "C#m E-shape", "C#7 E-shape", "C#m7 E-shape", "C#maj7 E-shape",
      "F# A-shape", "F#m A-shape", "F#7 A-shape", "F#m7 A-shape", "F#maj7 A-shape", "D E-shape",
      "Dm E-shape", "D7 E-shape", "Dm7 E-shape", "Dmaj7 E-shape", "G A-shape", "Gm A-shape",
      "G7 A-shape", "Gm7 A-shape", "Gmaj7 A-shape", "Eb E-shape", "Ebm E-shape", "Eb7 E-shape",
      "Ebm7 E-shape", "Ebmaj7 E-shape", "Ab A-shape", "Abm A-shape", "Ab7 A-shape", "Abm7 A-shape",
      "Abmaj7 A-shape", "E E-shape", "Em E-shape", "E7 E-shape", "Em7 E-shape", "Emaj7 E-shape",
      "A A-shape", "Am A-shape", "A7 A-shape", "Am7 A-shape", "Amaj7 A-shape"};
  // Low E and A string alternate from the open string up to fret 11, giving 24 cards. A5 falls to
  // the open A string, so the same chord at fret 5 of the low string is called A5 low E.
  const std::vector<std::string> power = {
      "E5", "A5", "F5", "Bb5", "F#5", "B5", "G5", "C5", "Ab5", "C#5", "A5 low E", "D5",
      "Bb5 low E", "Eb5", "B5 low E", "E5 A-string", "C5 low E", "F5 A-string", "C#5 low E",
      "F#5 A-string", "D5 low E", "G5 A-string", "Eb5 low E", "Ab5 A-string"};
  EXPECT_EQ(namesIn(ChordGroup::barre), barre);
  EXPECT_EQ(namesIn(ChordGroup::power), power);
}

TEST(ChordCatalog, GeneratedShapes) {
  // Within a barre section, index i is the card at fret i + 1: E major [0] is F at fret 1, and
  // Amaj7 [11] sits at fret 12.
  const std::vector<ChordBlock> eMajor = blocksIn(ChordGroup::barre, "E major");
  ASSERT_EQ(eMajor.size(), 12u);
  EXPECT_EQ(eMajor[0].grip, gripFrom("F", "1 1 2 3 3 1", "IIMPRI"));
  EXPECT_EQ(blocksIn(ChordGroup::barre, "A minor")[1].grip,
            gripFrom("Bm", "2 3 4 4 2 x", "IMPRI-"));
  EXPECT_EQ(blocksIn(ChordGroup::barre, "A minor")[1].name, "Bm A-shape");
  // Power sections start at the open string instead, so index and root fret agree. The open root
  // needs no finger, which leaves index and middle for the two fretted notes; at fret 11 the index
  // takes the root, with ring and pinky at 13.
  const std::vector<ChordBlock> lowE = blocksIn(ChordGroup::power, "Low E");
  EXPECT_EQ(lowE[0].grip, gripFrom("E5", "x x x 2 2 0", "---MI-"));
  EXPECT_EQ(lowE[11].grip, gripFrom("Eb5", "x x x 13 13 11", "---PRI"));
  EXPECT_EQ(blocksIn(ChordGroup::power, "A string")[0].grip, gripFrom("A5", "x x 2 2 0 x", "--MI--"));
  EXPECT_EQ(blocksIn(ChordGroup::barre, "Amaj7")[11].grip,
            gripFrom("Amaj7", "12 14 13 14 12 x", "IPMRI-"));
}

TEST(ChordCatalog, Sections) {
  EXPECT_TRUE(sectionsFor(ChordGroup::open).empty());
  EXPECT_EQ(sectionsFor(ChordGroup::seventh), (std::vector<std::string>{"7", "m7", "maj7"}));
  EXPECT_EQ(sectionsFor(ChordGroup::barre),
            (std::vector<std::string>{"E major", "E minor", "E7", "Em7", "Emaj7", "A major",
                                      "A minor", "A7", "Am7", "Amaj7"}));
  EXPECT_EQ(sectionsFor(ChordGroup::power), (std::vector<std::string>{"Low E", "A string"}));

  EXPECT_EQ(activeSection(ChordGroup::seventh, ""), "7");
  EXPECT_EQ(activeSection(ChordGroup::barre, "Am7"), "Am7");
  EXPECT_EQ(activeSection(ChordGroup::open, "Am7"), "");
  // A section that belongs to another group isn't kept; the group's first section takes its place.
  EXPECT_EQ(activeSection(ChordGroup::power, "E major"), "Low E");

  // An unknown section falls back to the first one, whose 7 cards are fewer than the group's 15. A
  // group without sections ignores the argument and returns all its cards.
  EXPECT_EQ(blocksIn(ChordGroup::seventh, "nonsense").size(), 7u);
  EXPECT_EQ(blocksIn(ChordGroup::more, "7").size(), 8u);
  EXPECT_EQ(blocksIn(ChordGroup::barre, "Am7").size(), 12u);
}

TEST(ChordCatalog, BarreSectionNames) {
  struct Case {
    std::string section, shape, quality;
  };
  // Each row is checked both ways: the section splits into shape and quality, and those two must
  // rebuild the same section name.
  for (const Case& c : std::vector<Case>{{"E major", "E", "Major"},
                                         {"E minor", "E", "Minor"},
                                         {"E7", "E", "7"},
                                         {"Em7", "E", "m7"},
                                         {"Emaj7", "E", "maj7"},
                                         {"A major", "A", "Major"},
                                         {"A minor", "A", "Minor"},
                                         {"Am7", "A", "m7"}}) {
    EXPECT_EQ(barreShape(c.section), c.shape) << c.section;
    EXPECT_EQ(barreQuality(c.section), c.quality) << c.section;
    EXPECT_EQ(barreSection(c.shape, c.quality), c.section) << c.section;
  }
  // An unrecognised quality counts as Major.
  EXPECT_EQ(barreSection("E", "anything"), "E major");
}

TEST(ChordCatalog, ItsGripsFollowTheFixedOnesInRecognition) {
  const std::vector<ChordGrip>& grips = gripsToMatch();
  // 12 fixed grips come first, then one for every card, so index 12 is the first card's grip.
  ASSERT_EQ(grips.size(), 12u + 183u);
  EXPECT_EQ(grips[11], gripFrom("Bm", "7 7 7 9 9 7", "IIIPRI"));
  EXPECT_EQ(grips[12], chordBlocks()[0].grip);
  const auto name = [](const char* frets) {
    const std::optional<ChordGrip> grip = matchingGrip(testing::guitarNotes(frets));
    return grip ? grip->name : "";
  };
  // Only two strings are fretted here, so the match depends on the open strings sounding as well.
  EXPECT_EQ(name("0 2 0 2 0 x"), "A7");
  EXPECT_EQ(name("1 1 2 3 3 1"), "F");
  EXPECT_EQ(name("x x 2 2 0 x"), "A5");
  EXPECT_EQ(name("x x 2 2 x x"), "");  // the open A of the power chord must sound
  // Repeats of the fixed rows never win: the fixed row's fingers come back.
  EXPECT_EQ(matchingGrip(testing::guitarNotes("3 0 0 0 2 3")), grips[0]);
}

}  // namespace
}  // namespace kestrum
