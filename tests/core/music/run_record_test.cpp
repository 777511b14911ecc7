#include "core/music/run_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/data/demo_song.h"
#include "music_fixtures.h"

namespace kestrum {
namespace {

using testing::playTo;

// One note a bar of 1200 ms, bars from 0.
TabSong barSingles(std::vector<int> times, int barCount) {
  std::vector<TabNote> notes;
  for (int t : times) notes.push_back({t, 2, 1, 300, 60, FrettingFinger::indexFinger});
  std::vector<SongBar> bars;
  for (int b = 0; b < barCount; ++b) bars.push_back({b * 1200, (b + 1) * 1200});
  return TabSong("t", 100, std::move(notes), Instrument::guitar, std::move(bars));
}

struct Recorded {
  std::vector<RunRecord> records;
  RunRecorder recorder;
  explicit Recorded(PracticeRun& run) : recorder(run, [this](RunRecord r) { records.push_back(std::move(r)); }) {}
};

TEST(RunRecorder, TheEndOfTheSongIsRecordedAStopPartWayIsNot) {
  PracticeRun run(barSingles({0, 1200, 2400, 3600}, 4));
  Recorded seen(run);
  run.play();
  playTo(run, 1230);
  run.pluck(60, 0);  // 30 ms late for 1200
  playTo(run, 2000);
  run.pause();
  EXPECT_TRUE(seen.records.empty()) << "stopped in the middle";
  run.restart();  // a fresh run from the start
  playTo(run, 1180);
  run.pluck(60, 0);  // 20 ms early for 1200
  playTo(run, 2400 + 60);
  run.pluck(61, 0);  // a wrong note on 2400
  playTo(run, 9000);
  ASSERT_TRUE(run.finished());
  ASSERT_EQ(seen.records.size(), 1u);
  const RunRecord& r = seen.records[0];
  EXPECT_EQ(r.counts, run.summary());
  EXPECT_EQ(r.counts, (RunSummary{1, 0, 0, 3}));
  EXPECT_DOUBLE_EQ(r.onTimeShare(), 0.25);
  EXPECT_EQ(r.strays, 1);
  EXPECT_EQ(r.bestStreak, 1);
  EXPECT_FALSE(r.loop);
  const std::vector<JudgedMoment> expected = {
      {1, ScoreMark::miss, {}}, {2, ScoreMark::hit, -20.0}, {3, ScoreMark::miss, {}}, {4, ScoreMark::miss, {}}};
  EXPECT_EQ(r.moments, expected);

  playTo(run, 9000);  // frames after the end record nothing more
  run.pause();
  EXPECT_EQ(seen.records.size(), 1u);
}

TEST(RunRecorder, EachCompletedLoopPassIsRecordedOnceSettled) {
  PracticeRun run(barSingles({1200, 2400, 3500}, 4));
  Recorded seen(run);
  run.setLoop(LoopRange{1200, 3600});
  run.setSpeed(0.5);
  run.play();
  playTo(run, 1200 + 60);
  run.pluck(60, 0);  // 120 real ms late at half speed
  playTo(run, 3590);
  run.advance(std::chrono::milliseconds(40));  // wraps to 1210
  ASSERT_EQ(run.lap(), 1);
  EXPECT_TRUE(seen.records.empty()) << "3500 is not swept yet";
  playTo(run, 1200 + 130);  // 3500 is 260 real ms behind: swept, and the pass settles
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.records[0].loop, (LoopRange{1200, 3600}));
  EXPECT_DOUBLE_EQ(seen.records[0].speed, 0.5);
  EXPECT_EQ(seen.records[0].counts, (RunSummary{0, 0, 1, 2}));
  EXPECT_EQ(seen.records[0].moments.front(), (JudgedMoment{2, ScoreMark::late, 120.0}));
  EXPECT_EQ(seen.records[0].moments.size(), 3u);

  // The second pass, then a stop part-way through the third: one more record.
  playTo(run, 3590);
  run.advance(std::chrono::milliseconds(20));
  playTo(run, 2000);
  run.pause();
  ASSERT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.records[1].counts, (RunSummary{0, 0, 0, 3}));
}

TEST(RunRecorder, APassStoppedJustAfterItsWrapStillCountsWithWhatWasJudged) {
  PracticeRun run(barSingles({1200, 2400, 3500}, 4));
  Recorded seen(run);
  run.setLoop(LoopRange{1200, 3600});
  run.play();
  playTo(run, 3590);
  run.advance(std::chrono::milliseconds(20));
  run.pause();  // 3500 was never settled: it is left out
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.records[0].counts, (RunSummary{0, 0, 0, 2}));

  // A new song part-way through a run records nothing.
  run.play();
  playTo(run, 2000);
  run.load(warmUpFor(Instrument::bass));
  run.play();
  playTo(run, 1000);
  run.pause();
  EXPECT_EQ(seen.records.size(), 1u);
}

}  // namespace
}  // namespace kestrum
