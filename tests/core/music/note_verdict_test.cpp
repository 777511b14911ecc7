#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/music/note_verdict.h"
#include "support/chord_evidence.h"

namespace kestrum {
namespace {

// Evidence over the guitar's range with the given scores (others 0), the first one leading.
NoteEvidence evidence(std::initializer_list<std::pair<int, float>> scores, float levelDb = -30, float clarity = 0.95f,
                      float struckDb = NoteEvidence::kStruckDb) {
  NoteEvidence e;
  e.struckDb = struckDb;
  e.lowestMidi = 40;
  e.count = 49;
  for (const auto& [midi, score] : scores) e.score[static_cast<std::size_t>(midi - 40)] = score;
  e.levelDb = levelDb;
  e.clarity = clarity;
  return e;
}

// The attack came well before the note (a release or a thump): the note rose only late in its window.
NoteEvidence late(NoteEvidence e) {
  e.onsetDb = -20.0f;
  return e;
}

TEST(NoteVerdict, CreditsTheExpectedNoteCallsOnlyAClearlyDominatingOne) {
  struct Case {
    const char* what;
    NoteEvidence e;
    int expected;
    NoteVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"the note leads", evidence({{60, 1.0f}, {48, 0.45f}}), 60, {NoteCall::expected, 60}},
      {"the note nearly leads over a thump", evidence({{43, 1.0f}, {60, 0.85f}}), 60, {NoteCall::expected, 60}},
      {"a fifth away, clear", evidence({{67, 1.0f}, {60, 0.1f}}), 60, {NoteCall::other, 67}},
      {"a semitone away, clear", evidence({{61, 1.0f}, {60, 0.2f}}), 60, {NoteCall::other, 61}},
      {"an octave up played", evidence({{72, 1.0f}, {60, 0.3f}}), 60, {NoteCall::other, 72}},
      {"the expected note half way", evidence({{62, 1.0f}, {60, 0.6f}}), 60, {}},
      {"clear but too faint", evidence({{67, 1.0f}}, -75), 60, {}},
      {"loud but muddled", evidence({{67, 1.0f}}, -30, 0.1f), 60, {}},
      {"clear, but a ringing note that only swelled", evidence({{67, 1.0f}}, -30, 0.95f, 3.0f), 60, {}},
      {"the note leads, but only begins late in the window after", late(evidence({{60, 1.0f}})), 60, {}},
      {"nothing rose", evidence({}), 60, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(verdictOn(c.e, c.expected), c.verdict) << c.what;
}

TEST(NoteVerdict, AnExtraNoteOnlyWhenItsPitchIsClear) {
  EXPECT_EQ(clearPitch(evidence({{64, 1.0f}})), 64);
  EXPECT_EQ(clearPitch(evidence({{64, 1.0f}}, -75)), std::nullopt);
  EXPECT_EQ(clearPitch(evidence({{64, 1.0f}}, -30, 0.1f)), std::nullopt);
  EXPECT_EQ(clearPitch(evidence({})), std::nullopt);
  // A ringing note that swells or beats at an attack of its own is no note played.
  EXPECT_EQ(clearPitch(evidence({{64, 1.0f}}, -30, 0.95f, 3.0f)), std::nullopt);
  EXPECT_EQ(clearPitch(evidence({{64, 1.0f}}, -30, 0.95f, 12.0f)), 64) << "struck again";
}

// Chords, as the reader sees them: each note's harmonics at 1/k, on one peak where they meet.
TEST(NoteVerdict, EachChordNoteIsVerifiedByAFitOfTheWholeChord) {
  using testing::evidenceOfNotes;
  const std::vector<int> c = {48, 52, 55, 60, 64};              // C3 E3 G3 C4 E4
  const std::vector<int> e = {40, 47, 52, 56, 59, 64};          // E2 B2 E3 G#3 B3 E4: E doubled twice
  struct Case {
    const char* what;
    NoteEvidence evidence;
    const std::vector<int>& chord;
    std::uint32_t silent;
  };
  const std::vector<Case> cases = {
      {"every note rang", evidenceOfNotes({{48, 1}, {52, 0.8f}, {55, 0.9f}, {60, 0.7f}, {64, 0.6f}}), c, 0},
      {"a soft top string still rang", evidenceOfNotes({{48, 1}, {52, 0.8f}, {55, 0.9f}, {60, 0.7f}, {64, 0.15f}}), c, 0},
      {"E3 left out, its octave E4 rang", evidenceOfNotes({{48, 1}, {55, 0.9f}, {60, 0.7f}, {64, 0.6f}}), c, 1u << 1},
      {"C4 left out: every harmonic of it is one of C3's", evidenceOfNotes({{48, 1}, {52, 0.8f}, {55, 0.9f}, {64, 0.6f}}), c,
       1u << 3},
      {"E3 left out between E2 and E4", evidenceOfNotes({{40, 1}, {47, 0.8f}, {56, 0.7f}, {59, 0.7f}, {64, 0.6f}}), e, 1u << 2},
      {"the low E left out under its octaves",
       evidenceOfNotes({{47, 0.8f}, {52, 0.9f}, {56, 0.7f}, {59, 0.7f}, {64, 0.6f}}), e, 1u << 0},
      {"a semitone off is not the note", evidenceOfNotes({{48, 1}, {53, 0.8f}, {55, 0.9f}, {60, 0.7f}, {64, 0.6f}}), c,
       1u << 1},
      {"nothing rose", evidenceOfNotes({}), c, 0b11111},
      // Bright strings (every harmonic as strong as the first) and dull ones (1/k^2): the series
      // the fit starts from is neither, and moves to what the chord shows.
      {"bright strings, E3 left out between E2 and E4",
       evidenceOfNotes({{40, 1}, {47, 0.8f}, {56, 0.7f}, {59, 0.7f}, {64, 0.6f}}, 0.0), e, 1u << 2},
      {"bright strings, all rang", evidenceOfNotes({{40, 1}, {47, 0.8f}, {52, 0.9f}, {56, 0.7f}, {59, 0.7f}, {64, 0.6f}}, 0.0),
       e, 0},
      {"dull strings, C4 left out over C3", evidenceOfNotes({{48, 1}, {52, 0.8f}, {55, 0.9f}, {64, 0.6f}}, 2.0), c, 1u << 3},
      {"dull strings, all rang", evidenceOfNotes({{48, 1}, {52, 0.8f}, {55, 0.9f}, {60, 0.7f}, {64, 0.6f}}, 2.0), c, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(silentNotes(k.evidence, k.chord), k.silent) << k.what;
  EXPECT_EQ(ringingCount(1u << 1, c.size()), 4);
}

TEST(NoteVerdict, AWrongChordIsOneThatMostlyDidNotRingWhileAnotherDid) {
  const std::vector<int> c = {48, 52, 55, 60, 64};
  const std::vector<int> g = {43, 47, 50, 55, 59, 67};
  const std::vector<std::vector<int>> others = {g};
  const NoteEvidence playedG = evidence({{43, 1.0f}, {47, 0.5f}, {50, 0.6f}, {59, 0.3f}, {55, 0.4f}});
  EXPECT_TRUE(wrongChord(playedG, c, others));
  EXPECT_FALSE(wrongChord(playedG, g, std::vector<std::vector<int>>{c}));
  EXPECT_FALSE(wrongChord(evidence({}), c, others)) << "nothing rang: no other chord did either";
}

}  // namespace
}  // namespace kestrum
