/*
 * Checks two kinds of timing work. The first turns a heard pitch and its distance from a moment
 * into a mark, and decides which of two marks for one moment stays. The second estimates a
 * constant delay from notes played along to clicks: each click is matched with a note near it and
 * the median offset is the answer, or nothing when the offsets are too few or too uneven.
 */
#include <gtest/gtest.h>

#include "core/music/score_note.h"
#include "core/music/timing_check.h"

namespace kestrum {
namespace {

TEST(ScoreNote, TimingBands) {
  // Offsets are in real ms and negative when early. Both limits are inclusive: up to 80 is a hit,
  // up to 250 is early or late, and anything beyond is a miss.
  const std::pair<double, ScoreMark> cases[] = {
      {80, ScoreMark::hit},     {-80, ScoreMark::hit},    {80.5, ScoreMark::late},
      {-250, ScoreMark::early}, {250, ScoreMark::late},   {250.5, ScoreMark::miss},
      {-250.5, ScoreMark::miss}, {0, ScoreMark::hit},
  };
  for (auto [offset, mark] : cases) EXPECT_EQ(_timing(offset), mark) << offset;
}

TEST(ScoreNote, ScoresPitchAndTiming) {
  const std::vector<TabNote> single = {{1000, 1, 0, 500, 64, {}}};
  const std::vector<TabNote> chord = {{1000, 4, 2, 500, 52, {}}, {1000, 3, 0, 500, 55, {}}};
  EXPECT_EQ(scoreMoment(64, single, 1000, 1.0), ScoreMark::hit);
  EXPECT_EQ(scoreMoment(76, single, 1000, 1.0), ScoreMark::miss) << "an octave up is wrong";
  EXPECT_EQ(scoreMoment(std::nullopt, single, 1000, 1.0), ScoreMark::miss);
  EXPECT_EQ(scoreMoment(64, single, 1100, 0.5), ScoreMark::late) << "100 song ms is 200 real ms";
  // A chord is scored by timing alone, so a missing pitch does no harm here, while it was a miss
  // for the single note above.
  EXPECT_EQ(scoreMoment(std::nullopt, chord, 1030, 1.0), ScoreMark::hit);
  EXPECT_EQ(scoreMoment(64, chord, 1300, 1.0), ScoreMark::miss);
  // With no notes in the moment there is nothing to match, so even perfect timing is a miss.
  EXPECT_EQ(scoreMoment(64, {}, 1000, 1.0), ScoreMark::miss);

  // A dead note is a click without pitch: whatever pitch is read, only its timing counts.
  NoteTechniques muted;
  muted.set(Technique::dead);
  const std::vector<TabNote> dead = {{1000, 3, 5, 250, 60, std::nullopt, muted}};
  // No pitch, the written pitch and a wrong one must all give the same marks.
  for (const std::optional<int> heard : {std::optional<int>(), std::optional<int>(60), std::optional<int>(47)}) {
    EXPECT_EQ(scoreMoment(heard, dead, 1030, 1.0), ScoreMark::hit);
    EXPECT_EQ(scoreMoment(heard, dead, 1200, 1.0), ScoreMark::late);
    EXPECT_EQ(scoreMoment(heard, dead, 1300, 1.0), ScoreMark::miss);
  }
}

// A miss can still be improved, but the first mark that is not a miss stays, even when a better
// one follows: late is not replaced by hit.
TEST(ScoreNote, KeepsFirstGoodMark) {
  EXPECT_EQ(keepBetterMark(std::nullopt, ScoreMark::miss), ScoreMark::miss);
  EXPECT_EQ(keepBetterMark(ScoreMark::miss, ScoreMark::early), ScoreMark::early);
  EXPECT_EQ(keepBetterMark(ScoreMark::late, ScoreMark::hit), ScoreMark::late);
}

std::vector<double> clicks(int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(1000 + 600.0 * i);
  return times;
}

// Offset i belongs to click i, so there must not be more offsets than clicks.
std::vector<double> after(const std::vector<double>& clickTimes, const std::vector<double>& offsets) {
  std::vector<double> notes;
  for (std::size_t i = 0; i < offsets.size(); ++i) notes.push_back(clickTimes[i] + offsets[i]);
  return notes;
}

TEST(TimingCheck, MeasuresTheMedianDelay) {
  const auto c = clicks(8);
  struct Case {
    std::vector<double> offsets;
    std::optional<double> delay;
  };
  // In the second row 300 drops out and the fourth of the seven left is 35. Four notes are too
  // few, but five are enough: the last row keeps 20, 20, 30, 30 and 299.9, whose middle is 30. A
  // steady offset of -70 gives no delay, though the next test accepts -10.
  const Case cases[] = {
      {{42, 42, 42, 42, 42, 42, 42, 42}, 42.0},
      {{30, 31, 33, 35, 36, 38, 40, 300}, 35.0},  // the last note is too far to count
      {{42, 42, 42, 42}, std::nullopt},
      {{0, 40, 80, 120, 160, 200, 240, 280}, std::nullopt},  // too uneven
      {{-70, -70, -70, -70, -70, -70, -70, -70}, std::nullopt},
      {{20, 20, 30, 30, 299.9, 300, 300, 300}, 30.0},  // exactly 300 ms does not count
  };
  for (const Case& k : cases) {
    EXPECT_EQ(measuredDelayMs(c, after(c, k.offsets)), k.delay) << k.offsets.front();
  }
}

TEST(TimingCheck, NearestNoteWinsAndEarlierOnTies) {
  const std::vector<double> c = {0, 1000, 2000, 3000, 4000};
  // Every click has one note 10 ms before it and one 10 ms after it, so the result is -10 only if
  // the earlier one wins each tie.
  const std::vector<double> notes = {-10, 10, 990, 1010, 1990, 2010, 2990, 3010, 3990, 4010};
  EXPECT_EQ(measuredDelayMs(c, notes), -10.0);
}

}  // namespace
}  // namespace kestrum
