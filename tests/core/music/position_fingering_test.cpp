/*
 * Tests the assignment of left-hand fingers to notes that arrive without one. Each case feeds a
 * short passage through assignPositionFingers and compares the result as a string of letters, one
 * per note. The cases cover single notes sharing a hand position, chords, and runs that repeat one
 * fret across strings, with time limits tested on both sides.
 */
#include <gtest/gtest.h>

#include "core/music/position_fingering.h"

namespace kestrum {
namespace {

// A note with only what fingering reads; the letter names the finger it arrives with.
TabNote n(int timeMs, int string, int fret, int durationMs = 100, char arrives = '-') {
  std::optional<FrettingFinger> finger;
  // The letter's position in IMRP is cast straight to the enum, so the letters must follow the
  // enum's order, and nothing but these four or '-' may be passed.
  if (arrives != '-') finger = static_cast<FrettingFinger>(std::string_view("IMRP").find(arrives));
  return TabNote{timeMs, string, fret, durationMs, 40 + fret, finger};
}

// Reverses the mapping in n, with '-' for a note left without a finger.
std::string letters(const std::vector<TabNote>& notes) {
  std::string out;
  for (const TabNote& note : notes) out += note.finger ? "IMRP"[static_cast<int>(*note.finger)] : '-';
  return out;
}

struct Case {
  const char* what;
  Instrument instrument;
  std::vector<TabNote> notes;
  std::string fingers;  // one letter per note, in input order
};

TEST(PositionFingering, FingersByHandPositionChordAndHop) {
  constexpr Instrument kGuitar = Instrument::guitar;
  constexpr Instrument kBass = Instrument::bass;
  // A hand holds at most four different frets, no more than 4 apart. Frets 5, 8 and 9 give I, R
  // and P: the step of 3 skips the middle finger. With 5 to 9 all sounding, 5 drops out and 6 to 9
  // take the four fingers. A note also leaves once it has stopped sounding and began over 1200 ms
  // ago. Same-fret hops need starts at most 450 ms apart and an overlap of at most 30 ms: a 230 ms
  // note followed at 200 just passes. The E grip gets its book fingers on guitar, but bass shares
  // M between the two notes at fret 2.
  const std::vector<Case> cases = {
      // Single notes under one hand.
      {"5 then 10 do not fit one hand", kGuitar, {n(0, 3, 5), n(500, 3, 10)}, "II"},
      {"7 still sounds when 5 comes", kGuitar, {n(0, 3, 7, 1000), n(500, 2, 5)}, "MI"},
      {"5 to 9: the oldest leaves", kGuitar,
       {n(0, 3, 5, 9000), n(100, 3, 6, 9000), n(200, 3, 7, 9000), n(300, 3, 8, 9000), n(400, 3, 9, 9000)},
       "IIMRP"},
      {"gap 3 skips a finger, gap 4 two", kGuitar, {n(0, 3, 5, 900), n(100, 2, 8, 900), n(200, 1, 9)}, "IRP"},
      {"started exactly 1200 ms ago: stays", kGuitar, {n(0, 3, 5), n(1200, 2, 7)}, "IM"},
      {"started 1201 ms ago: leaves", kGuitar, {n(0, 3, 5), n(1201, 2, 7)}, "II"},
      {"still sounding after 1200 ms: stays", kGuitar, {n(0, 3, 5, 1500), n(1400, 2, 7)}, "IM"},
      {"open strings get none", kGuitar, {n(0, 3, 5, 900), n(100, 1, 0), n(200, 2, 7)}, "I-M"},
      {"a given finger is kept and never under the hand", kGuitar,
       {n(0, 3, 5, 2000, 'R'), n(100, 3, 7)}, "RI"},
      {"a given finger makes no chord", kGuitar, {n(0, 2, 5, 100, 'R'), n(0, 3, 7)}, "RI"},
      {"an unfingered chord still moves the hand", kGuitar,
       {n(0, 1, 5, 5000), n(100, 2, 1), n(100, 3, 8), n(200, 1, 7)}, "I--I"},
      // Chords.
      {"open E grip on guitar", kGuitar,
       {n(0, 1, 0), n(0, 2, 0), n(0, 3, 1), n(0, 4, 2), n(0, 5, 2), n(0, 6, 0)}, "--IRM-"},
      {"grip fingers only the fresh notes", kGuitar,
       {n(0, 1, 3, 100, 'P'), n(0, 2, 0), n(0, 3, 0), n(0, 4, 0), n(0, 5, 2), n(0, 6, 3)}, "P---IM"},
      {"bass never asks for a grip", kBass,
       {n(0, 1, 0), n(0, 2, 0), n(0, 3, 1), n(0, 4, 2), n(0, 5, 2), n(0, 6, 0)}, "--IMM-"},
      {"five frets: the highest stays bare", kBass,
       {n(0, 1, 1), n(0, 2, 2), n(0, 3, 3), n(0, 4, 4), n(0, 5, 5)}, "IMRP-"},
      {"span over 4: unfingered", kBass, {n(0, 1, 1), n(0, 2, 6)}, "--"},
      {"lowest fret two strings apart: separate", kBass, {n(0, 1, 2), n(0, 2, 3), n(0, 3, 2)}, "MRI"},
      {"lowest fret three strings apart: barre", kBass,
       {n(0, 1, 2), n(0, 2, 3), n(0, 3, 4), n(0, 4, 2)}, "IMRI"},
      {"same fret with an empty string between", kBass, {n(0, 2, 3), n(0, 4, 3)}, "II"},
      {"same fret with an open string between", kBass, {n(0, 2, 3), n(0, 3, 0), n(0, 4, 3)}, "M-I"},
      {"same fret with another fret between", kBass, {n(0, 2, 3), n(0, 3, 5), n(0, 4, 3)}, "MRI"},
      {"five groups: the lowest barre joins anyway", kBass,
       {n(0, 1, 1), n(0, 2, 2), n(0, 3, 1), n(0, 4, 3), n(0, 5, 4), n(0, 6, 5)}, "IMIRP-"},
      // Same-fret hops across strings.
      {"hop upwards", kGuitar, {n(0, 3, 5, 150), n(200, 2, 5, 150), n(400, 1, 5, 150)}, "IMR"},
      {"hop from the pinky goes down", kGuitar,
       {n(0, 6, 1, 2000), n(100, 3, 5, 150), n(300, 2, 5, 150), n(500, 1, 5, 150)}, "IPRM"},
      {"a string again keeps its finger", kGuitar,
       {n(0, 3, 5, 150), n(200, 2, 5, 150), n(400, 3, 5, 150)}, "IMI"},
      {"450 ms apart is one run", kGuitar, {n(0, 3, 5), n(450, 2, 5)}, "IM"},
      {"451 ms apart is not", kGuitar, {n(0, 3, 5), n(451, 2, 5)}, "II"},
      {"30 ms overlap is one run", kGuitar, {n(0, 3, 5, 230), n(200, 2, 5)}, "IM"},
      {"31 ms overlap is not", kGuitar, {n(0, 3, 5, 231), n(200, 2, 5)}, "II"},
      {"one string only is no hop", kGuitar, {n(0, 3, 5), n(200, 3, 5)}, "II"},
      {"a chord between does not break a run", kBass,
       {n(0, 3, 5, 150), n(100, 1, 7), n(100, 2, 8), n(200, 2, 5, 150)}, "IIMM"},
  };
  for (const Case& c : cases) {
    // Later notes can decide an earlier finger: 7 gets M because 5 arrives while it still sounds.
    const std::vector<TabNote> fingered = assignPositionFingers(c.notes, c.instrument);
    EXPECT_EQ(letters(fingered), c.fingers) << c.what;
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(fingered.size(), c.notes.size());
    for (size_t i = 0; i < fingered.size(); ++i) {
      // With the finger cleared on both sides, everything else about the note and its place in the
      // list must be unchanged.
      EXPECT_EQ(fingered[i].withFinger(std::nullopt), c.notes[i].withFinger(std::nullopt)) << c.what;
    }
  }
  EXPECT_TRUE(assignPositionFingers({}, kGuitar).empty());
}

}  // namespace
}  // namespace kestrum
