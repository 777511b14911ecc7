/*
 * Steps a practice run through small songs and checks when a played note is judged. An attack is
 * reported with an id, and pitch evidence follows later under the same id, so the attack has to
 * come first. A single note gets its mark from the evidence, with the pitch given at the attack as
 * a fallback. A chord is marked for timing at the attack and the evidence then fills in which
 * notes rang, unless wrong chords are to be called, in which case it waits too.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/music/chord_lane.h"
#include "core/music/practice_run.h"
#include "music_fixtures.h"
#include "support/chord_evidence.h"

namespace kestrum {
namespace {

using testing::playTo;

// Scores are stored by MIDI number minus 40, so pitches from 40 to 88 fit the 49 slots: 60 goes to
// index 20. A pitch under 40 would turn into a huge index in the cast.
NoteEvidence evidence(std::initializer_list<std::pair<int, float>> scores, float clarity = 0.95f) {
  NoteEvidence e;
  e.lowestMidi = 40;
  e.count = 49;
  for (const auto& [midi, score] : scores) e.score[static_cast<std::size_t>(midi - 40)] = score;
  e.levelDb = scores.size() ? -30 : NoteEvidence::kSilentDb;
  e.clarity = clarity;
  return e;
}

TabSong song(std::vector<std::pair<int, std::vector<int>>> moments) {
  std::vector<TabNote> notes;
  for (const auto& [ms, midis] : moments) {
    // Strings count down from 6, so a chord has to be listed from its lowest pitch up and can hold
    // six at most: {48, 52, 55, 60, 64} lands on strings 6 to 2.
    int string = 6;
    for (int midi : midis) notes.push_back({ms, string--, 0, 300, midi, std::nullopt});
  }
  return TabSong("t", 100, std::move(notes), Instrument::guitar);
}

// A single note at 0 ms asking for C4, attacked 20 ms late, then its evidence.
TEST(PracticeRunVerdict, ASingleNoteWaitsForItsEvidence) {
  struct Case {
    const char* what;
    std::optional<NoteEvidence> evidence;  // none: it never comes
    // The pitch passed along with the attack. It decides when the evidence is unclear or never
    // comes, but can then only confirm the asked note, not condemn another one.
    std::optional<int> earPitch;
    std::optional<ScoreMark> mark;     // the moment's at the end
    // Read before the run plays on to 1000 ms, so it is still empty in the cases where the moment
    // becomes a miss by being swept.
    std::optional<ScoreMark> lastMark;  // the strip's after the verdict
    int strays;
    std::optional<int> heard;
  };
  const std::vector<Case> cases = {
      {"the note leads", evidence({{60, 1.0f}}), 61, ScoreMark::hit, ScoreMark::hit, 0, 60},
      {"a fifth clearly dominates", evidence({{67, 1.0f}, {60, 0.1f}}), 67, ScoreMark::miss, ScoreMark::miss, 1, 67},
      {"unclear: no verdict, swept later", evidence({{62, 1.0f}, {60, 0.6f}}), 62, ScoreMark::miss, std::nullopt, 0, std::nullopt},
      {"unclear, the ear's pitch is the note", evidence({{62, 1.0f}, {60, 0.6f}}), 60, ScoreMark::hit, ScoreMark::hit, 0, 60},
      {"no evidence, the ear's pitch is the note", std::nullopt, 60, ScoreMark::hit, ScoreMark::hit, 0, 60},
      {"no evidence, another pitch", std::nullopt, 67, ScoreMark::miss, std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    PracticeRun run(song({{0, {60}}, {2000, {64}}}));
    run.play();
    playTo(run, 20);
    run.attack(7, c.earPitch, 0);
    EXPECT_EQ(run.lastHeardMidi(), c.earPitch) << c.what;
    EXPECT_FALSE(run.lastMark()) << c.what;
    ASSERT_EQ(run.effects().size(), 1u) << c.what;
    EXPECT_TRUE(run.effects().front().attack) << c.what << ": the attack is shown at once";
    EXPECT_TRUE(run.verdictPending());
    // With evidence the clock stands at 320 ms, past the 250 ms timing limit, so the moment would
    // be swept as a miss if the pending verdict did not hold it back. Without evidence the wait is
    // allowed to run out, and the run settles the attack by itself.
    playTo(run, 20 + (c.evidence ? 300 : PracticeRun::kEvidenceWaitMs + 50));
    if (c.evidence) {
      EXPECT_FALSE(run.marks().get(run.timeline().moments()[0])) << c.what << ": not swept while pending";
      run.evidence(7, *c.evidence);
    }
    EXPECT_FALSE(run.verdictPending()) << c.what;
    EXPECT_EQ(run.lastMark(), c.lastMark) << c.what;
    // Far enough for a moment left without a verdict to be swept, yet well before the second
    // moment at 2000 ms, which must not affect the streak.
    playTo(run, 1000);
    EXPECT_EQ(run.marks().get(run.timeline().moments()[0]), c.mark) << c.what;
    EXPECT_EQ(run.marks().hearingAt(0).heard, c.heard) << c.what;
    EXPECT_EQ(run.strays(), c.strays) << c.what;
    EXPECT_EQ(run.streak(), c.mark == ScoreMark::hit ? 1 : 0) << c.what;
  }
}

// At 1000 ms the attack lies 1000 ms from both moments, too far for either, so it can only be a
// stray or nothing.
TEST(PracticeRunVerdict, AnAttackNearNoMomentIsAnExtraNoteOnlyWhenClear) {
  PracticeRun run(song({{0, {60}}, {2000, {64}}}));
  run.play();
  playTo(run, 1000);
  run.attack(1, 70, 0);
  run.attack(1, 70, 0);  // the same attack reported again with its pitch: still one
  // The pitch leads just as clearly as for attack 2 below; the low clarity of 0.1 against the
  // default 0.95 is what keeps it from counting.
  run.evidence(1, evidence({{70, 1.0f}}, 0.1f));
  EXPECT_EQ(run.strays(), 0) << "muddled";
  run.attack(2, 70, 0);
  run.evidence(2, evidence({{70, 1.0f}}));
  EXPECT_EQ(run.strays(), 1);
  EXPECT_EQ(run.lastMark(), ScoreMark::miss);
  run.evidence(99, evidence({{70, 1.0f}}));  // no attack of that id
  EXPECT_EQ(run.strays(), 1);
}

TEST(PracticeRunVerdict, AChordKeepsItsTimingAndShowsTheStringsThatDidNotRing) {
  const std::vector<int> c = {48, 52, 55, 60, 64};
  PracticeRun run(song({{0, c}, {2000, c}}));
  run.play();
  playTo(run, 30);
  run.attack(1, 48, 0);
  EXPECT_EQ(run.lastMark(), ScoreMark::hit) << "timing at once";
  EXPECT_EQ(run.marks().get(run.timeline().moments()[0]), ScoreMark::hit);
  run.attack(2, 52, 0);  // a second attack within the strum
  run.evidence(1, testing::evidenceOfNotes({{48, 1.0f}, {52, 0.8f}, {60, 0.7f}, {64, 0.6f}}));  // G3 not yet risen
  run.evidence(2, testing::evidenceOfNotes({{52, 1.0f}, {54, 0.3f}}));  // nor here, a neighbour instead
  // Evidence from both attacks of the strum is pooled. 48, 52, 60 and 64 rang in the first, 55 in
  // neither, which gives four of five.
  const MomentHearing& hearing = run.marks().hearingAt(0);
  EXPECT_EQ(hearing.notes, 5);
  EXPECT_EQ(hearing.rang, 4);
  // A bit mask by place in the chord: 55 is the third pitch, so bit 2 is set.
  EXPECT_EQ(hearing.silent, 1u << 2);
  EXPECT_EQ(run.chordsMissingString(), 1);
  EXPECT_EQ(run.strays(), 0);
  playTo(run, 2030);
  run.attack(3, 48, 0);
  run.evidence(3, testing::evidenceOfNotes({{48, 1.0f}, {52, 0.8f}, {55, 0.9f}, {60, 0.7f}, {64, 0.6f}}));
  EXPECT_EQ(run.marks().hearingAt(1).rang, 5);
  EXPECT_EQ(run.chordsMissingString(), 1);
}

TEST(PracticeRunVerdict, TheChordLaneCallsAWrongChord) {
  const std::vector<int> c = {48, 52, 55, 60, 64};
  const std::vector<int> g = {43, 47, 50, 55, 59, 67};
  PracticeRun run(song({{0, c}, {2000, g}}));
  // With this on, a chord is no longer marked at the attack, because its pitches can turn the mark
  // into a miss.
  run.setCallsWrongChords(true);
  run.play();
  playTo(run, 30);
  run.attack(1, 43, 0);
  EXPECT_FALSE(run.lastMark()) << "waits for the evidence";
  // None of 43, 47 and 50 belongs to the C chord asked for here, so the moment is missed and the
  // attack counts as a stray as well.
  run.evidence(1, evidence({{43, 1.0f}, {47, 0.5f}, {50, 0.6f}}));  // G played
  EXPECT_EQ(run.lastMark(), ScoreMark::miss);
  EXPECT_EQ(run.strays(), 1);
  playTo(run, 2030);
  run.attack(2, 43, 0);
  // The same evidence now meets the G chord and is a hit, although just three of its six pitches
  // have a score.
  run.evidence(2, evidence({{43, 1.0f}, {47, 0.5f}, {50, 0.6f}}));
  EXPECT_EQ(run.lastMark(), ScoreMark::hit);
  playTo(run, 3000);
  EXPECT_EQ(run.summary(), (RunSummary{1, 0, 0, 1}));
}

}  // namespace
}  // namespace kestrum
