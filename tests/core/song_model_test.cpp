/*
 * Checks the song model through small hand-built songs and notes: length, bar making, tuning and
 * capo, playing techniques, bend shapes and the built-in warm-ups. Songs and notes that differ
 * from another are made by methods returning a new value, so several tests compare the result with
 * the source to show what changed and what was carried over. Tables of cases give exact numbers
 * for rounding and for bends that fit the store. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "core/data/demo_song.h"
#include "core/models/tab_song.h"

namespace kestrum {
namespace {

// An open first string, MIDI 64; tests using it depend on its time and duration, not on where it
// is played.
TabNote at(int timeMs, int durationMs) { return TabNote{timeMs, 1, 0, durationMs, 64, {}}; }

TEST(TabSong, LengthIsLatestNoteEndInAnyOrder) {
  EXPECT_EQ(TabSong("a", 100, std::vector<TabNote>{}, Instrument::guitar).lengthMs(), 0);
  // The ends are 5100, 7200 and 3500 ms: the longest-lasting note wins although it starts first
  // and stands in the middle of the list.
  TabSong song("a", 100, {at(5000, 100), at(0, 7200), at(3000, 500)}, Instrument::guitar);
  EXPECT_EQ(song.lengthMs(), 7200);
}

TEST(TabSong, CommonTimeBarsRoundEachEdge) {
  struct Case {
    int bpm;
    int lastEndMs;
    std::vector<SongBar> bars;
  };
  // Each edge is rounded from the exact bar length, so errors do not add up: at 90 bpm a bar is
  // 2666.67 ms, giving 2667, 5333 and 8000, where adding up 2667 would drift to 8001. A note
  // ending at 2401 ms, one past an edge, still gets a whole second bar, while one ending exactly
  // on an edge adds none.
  const std::vector<Case> cases = {
      {100, 7200, {{0, 2400, 4}, {2400, 4800, 4}, {4800, 7200, 4}}},
      {90, 7000, {{0, 2667, 4}, {2667, 5333, 4}, {5333, 8000, 4}}},
      {100, 2401, {{0, 2400, 4}, {2400, 4800, 4}}},
  };
  for (const Case& c : cases) {
    // The odd bar from 0 to 1 ms is there to be replaced; were it kept, the comparison below would
    // fail.
    TabSong song("a", c.bpm, {at(0, c.lastEndMs)}, Instrument::guitar, {{0, 1, 3}});
    TabSong barred = song.withCommonTimeBars();
    EXPECT_EQ(barred.bars, c.bars) << c.bpm << " bpm";
    EXPECT_EQ(barred.noteList, song.noteList) << "the note list is shared";
  }
  // With no notes the length is 0, so even the bars the song was given are dropped.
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
  // Index 0 is string 1, the highest in pitch; the last index is the lowest string.
  EXPECT_EQ(openMidi(Instrument::bass)[0], 43);
  EXPECT_EQ(openMidi(Instrument::bass)[3], 28);
  EXPECT_EQ(stringNames(Instrument::bass)[0], "G");
  EXPECT_EQ(instrumentNamed("bass"), Instrument::bass);
  // Names match by exact case.
  EXPECT_FALSE(instrumentNamed("Bass"));
}

TEST(TabSong, TuningDefaultsToTheInstrumentsAndCarriesTheCapo) {
  TabSong plain("a", 100, {at(0, 500)}, Instrument::bass);
  EXPECT_EQ(std::vector<int>(plain.openStrings().begin(), plain.openStrings().end()),
            (std::vector<int>{43, 38, 33, 28}));
  EXPECT_TRUE(plain.hasStandardTuning());
  EXPECT_EQ(plain.soundingOpenMidi(4), 28);

  TabSong dropD("a", 100, {at(0, 500)}, Instrument::guitar);
  // The sixth string goes down from 40 to 38. String numbers start at 1 and the capo is added to
  // the open pitch: string 6 sounds 38 + 2 = 40, string 1 sounds 64 + 2 = 66.
  dropD.tuning = {64, 59, 55, 50, 45, 38};
  dropD.capo = 2;
  EXPECT_FALSE(dropD.hasStandardTuning());
  EXPECT_EQ(dropD.soundingOpenMidi(6), 40);
  EXPECT_EQ(dropD.soundingOpenMidi(1), 66);
  EXPECT_EQ(dropD.soundingOpenMidi(7), 0) << "no seventh string";
  const TabSong barred = dropD.withCommonTimeBars();
  EXPECT_EQ(barred.tuning, dropD.tuning);
  EXPECT_EQ(barred.capo, 2);

  TabSong fiveString("a", 100, {at(0, 500)}, Instrument::bass);
  fiveString.tuning = {43, 38, 33, 28, 23};
  // The count follows the song's own tuning, not the four strings of its instrument.
  EXPECT_EQ(fiveString.stringCount(), 5);
  EXPECT_FALSE(fiveString.hasStandardTuning());
}

TEST(NoteTechniques, FlagsAndNamesInListOrder) {
  TabNote note = at(0, 500);
  EXPECT_TRUE(note.techniques.empty());
  EXPECT_TRUE(note.hasPitch());
  // Set out of order on purpose: the names must come back in the fixed list order, not the order
  // of setting.
  note.techniques.set(Technique::tremolo);
  note.techniques.set(Technique::bend);
  note.techniques.set(Technique::dead);
  EXPECT_EQ(note.techniques.names(), (std::vector<std::string_view>{"bend", "dead", "tremolo"}));
  EXPECT_FALSE(note.hasPitch());
  // Bend and tremolo are still set here, so it is the dead flag alone that takes the pitch away.
  note.techniques.set(Technique::dead, false);
  EXPECT_TRUE(note.hasPitch());
  for (Technique t : kTechniques) EXPECT_EQ(techniqueNamed(nameOf(t)), t);
  EXPECT_FALSE(techniqueNamed("Bend"));
  EXPECT_NE(note, at(0, 500)) << "techniques take part in equality";
}

TEST(NoteTechniques, BendPointsKeepTheirShapeWithinTheStore) {
  struct Case {
    std::vector<BendPoint> given;
    std::vector<BendPoint> kept;
  };
  // canon.gp5 writes a wavering bend as 20 points; holds go first, then the flattest corners.
  const std::vector<BendPoint> waver = {{0, 0}, {3, 4}, {14, 4}, {21, 4}, {23, 0}, {25, 4}, {28, 4},
                                        {30, 0}, {32, 4}, {34, 4}, {36, 0}, {39, 4}, {42, 4}, {44, 0},
                                        {46, 4}, {49, 4}, {51, 0}, {53, 4}, {58, 4}, {60, 4}};
  const std::vector<Case> cases = {
      {{{0, 0}, {15, 4}, {60, 4}}, {{0, 0}, {15, 4}, {60, 4}}},
      {{{0, 2}, {20, 2}, {40, 0}, {60, 0}}, {{0, 2}, {20, 2}, {40, 0}, {60, 0}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    NoteTechniques t;
    t.setBendPoints(c.given);
    EXPECT_EQ(std::vector<BendPoint>(t.bendPoints().begin(), t.bendPoints().end()), c.kept);
  }
  NoteTechniques wavering;
  wavering.setBendPoints(waver);
  // Fatal on failure, because front() and back() below need a store that is not empty.
  ASSERT_EQ(wavering.bendPoints().size(), std::size_t(NoteTechniques::kMaxBendPoints));
  EXPECT_EQ(wavering.bendPoints().front(), (BendPoint{0, 0}));
  EXPECT_EQ(wavering.bendPoints().back(), (BendPoint{60, 4}));
  EXPECT_EQ(wavering.peakBendQuarterTones(), 4);
  NoteTechniques preBent;
  preBent.setBendPoints(std::vector<BendPoint>{{0, 4}, {60, 0}});
  // The attack value is the bend at position 0, so a string released from 4 down to 0 starts at 4.
  EXPECT_EQ(preBent.attackBendQuarterTones(), 4);
}

// A damaged file can give one note a bend of a hundred thousand points; shaping it must not hang
// the read (it once grew with the square of the points), and the shape keeps its ends and its peak.
TEST(NoteTechniques, AHugeBendIsShapedAtOnce) {
  std::vector<BendPoint> many;
  constexpr int kMany = 100'000;
  // Positions fit in a byte, so huge numbers of points share one. Every fifth point is 6 and the
  // others 0 to 2, which makes a peak that thinning must not lose.
  for (int i = 0; i < kMany; ++i) {
    many.push_back({static_cast<std::uint8_t>(i * kBendPositionEnd / kMany), static_cast<std::int8_t>(i % 5 == 0 ? 6 : i % 3)});
  }
  // Integer division keeps the loop's positions below the end, so this is the only point there.
  many.push_back({kBendPositionEnd, 0});
  NoteTechniques t;
  t.setBendPoints(many);
  ASSERT_EQ(t.bendPoints().size(), std::size_t(NoteTechniques::kMaxBendPoints));
  EXPECT_EQ(t.bendPoints().front(), many.front());
  EXPECT_EQ(t.bendPoints().back(), many.back());
  EXPECT_EQ(t.peakBendQuarterTones(), 6);
}

TEST(DemoSong, WarmUpsAreSharedAndBarred) {
  // Compares addresses: repeated calls return the same song object, not equal copies.
  EXPECT_EQ(&warmUpFor(Instrument::bass), &warmUpFor(Instrument::bass));
  const TabSong& guitar = warmUpFor(Instrument::guitar);
  EXPECT_EQ(guitar.notes().size(), 8u);
  EXPECT_EQ(guitar.lengthMs(), 4100);
  EXPECT_EQ(guitar.bars.size(), 2u);
  const TabSong& bass = warmUpFor(Instrument::bass);
  EXPECT_EQ(bass.lengthMs(), 7200);
  EXPECT_EQ(bass.bars.size(), 3u);
}

}  // namespace
}  // namespace kestrum
