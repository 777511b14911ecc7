/*
 * Checks when a recorder attached to a practice run hands over a record, and what the record
 * holds. A song played through gives one record at its end, while a looped run gathers its passes
 * into one record that is handed over when the loop ends. Stopping part way through a song gives
 * none, and neither does a run in which nothing was heard. The recorder is attached before play
 * starts, and the tests drive the run by moving its clock and reporting plucks.
 */
#include "core/music/run_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/data/demo_song.h"
#include "music_fixtures.h"

namespace kestrum {
namespace {

using testing::playTo;

// One note a bar of 1200 ms, bars from 0.
TabSong barSingles(std::vector<int> times, int barCount) {
  std::vector<TabNote> notes;
  // Every note sounds 60, so a pluck of 60 fits any moment and 61 or 70 fits none.
  for (int t : times) notes.push_back({t, 2, 1, 300, 60, FrettingFinger::indexFinger});
  std::vector<SongBar> bars;
  for (int b = 0; b < barCount; ++b) bars.push_back({b * 1200, (b + 1) * 1200});
  return TabSong("t", 100, std::move(notes), Instrument::guitar, std::move(bars));
}

// Collects what the recorder hands over. The callback captures this object's address, so it must
// not be copied or moved, and the vector is declared first so that it exists before the recorder
// and outlives it.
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
  // The abandoned run must leave no trace: its pluck 30 ms late would otherwise show up in the
  // counts and the best streak below.
  run.restart();  // a fresh run from the start
  playTo(run, 1180);
  run.pluck(60, 0);  // 20 ms early for 1200
  // 60 ms is within the timing limits, so the wrong pitch alone makes this a miss, and it adds a
  // stray.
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
  // Bars count from 1, so the note at 1200 is in bar 2. Offsets are negative when early. A missed
  // moment has none, not even the one at 2400 where a wrong note was played 60 ms after it.
  const std::vector<JudgedMoment> expected = {
      {1, ScoreMark::miss, {}}, {2, ScoreMark::hit, -20.0}, {3, ScoreMark::miss, {}}, {4, ScoreMark::miss, {}}};
  EXPECT_EQ(r.moments, expected);

  playTo(run, 9000);  // frames after the end record nothing more
  run.pause();
  EXPECT_EQ(seen.records.size(), 1u);
}

// Plays one pass of the 1200 .. 3600 loop from just after its start to just after its wrap.
void playPass(PracticeRun& run, std::optional<double> pluckAtMs) {
  if (pluckAtMs) {
    playTo(run, *pluckAtMs);
    run.pluck(60, 0);
  }
  playTo(run, 3590);
  // The clock takes real time, so the 20 song ms are divided by the speed: 40 real ms at half
  // speed. From 3590 this crosses the loop's end at 3600 and lands about 10 ms after its start.
  run.advance(std::chrono::milliseconds(static_cast<int>(std::lround(20 / run.speed()))));
}

TEST(RunRecorder, LoopPassesMakeOneRunHandedOverWhenTheLoopEnds) {
  PracticeRun run(barSingles({1200, 2400, 3500}, 4));
  Recorded seen(run);
  std::vector<PassScore> told;  // every settled pass, as the speed trainer hears them
  // Hears of passes as they settle, silent ones included, whereas the record keeps just those
  // where something was heard.
  seen.recorder.onPass([&](const RunRecord& pass) {
    EXPECT_EQ(pass.loop, (LoopRange{1200, 3600}));
    told.push_back({pass.speed, pass.counts, pass.strays});
  });
  run.setLoop(LoopRange{1200, 3600});
  run.setSpeed(0.5);
  run.play();
  playPass(run, 1200 + 60);  // 120 real ms late at half speed
  ASSERT_EQ(run.lap(), 1);
  playTo(run, 1200 + 130);  // 3500 is 260 real ms behind: swept, and the pass settles
  EXPECT_TRUE(seen.records.empty()) << "the looped run goes on";
  // Only 2400 is hit in this pass; 1200 and 3500 go by unplayed, which gives the one hit and two
  // misses of the second pass score.
  playPass(run, 2400);  // on time
  playTo(run, 2000);
  run.pause();
  run.play();
  EXPECT_TRUE(seen.records.empty()) << "a pause keeps the looped run going";
  playPass(run, std::nullopt);  // nothing heard: left out
  playPass(run, std::nullopt);
  // Moves on past the wrap so that the last note of the fourth pass is settled too. The fifth
  // pass, cut off here, is not told.
  playTo(run, 2000);
  run.setLoop(std::nullopt);
  ASSERT_EQ(seen.records.size(), 1u);
  const RunRecord& r = seen.records[0];
  EXPECT_EQ(r.loop, (LoopRange{1200, 3600}));
  EXPECT_DOUBLE_EQ(r.speed, 0.5);
  ASSERT_EQ(r.passes.size(), 2u);
  EXPECT_EQ(r.passes[0], (PassScore{0.5, RunSummary{0, 0, 1, 2}, 0}));
  EXPECT_EQ(r.passes[1], (PassScore{0.5, RunSummary{1, 0, 0, 2}, 0}));
  // The sum of the two kept passes: {0, 0, 1, 2} and {1, 0, 0, 2}, six moments in all.
  EXPECT_EQ(r.counts, (RunSummary{1, 0, 1, 4}));
  EXPECT_EQ(r.moments.size(), 6u);
  // 60 song ms at half speed are stored as 120 real ms, which is past the 80 ms limit for a hit.
  EXPECT_EQ(r.moments.front(), (JudgedMoment{2, ScoreMark::late, 120.0}));
  ASSERT_EQ(told.size(), 4u) << "the passes where nothing was heard are told too";
  EXPECT_EQ(told[0], r.passes[0]);
  EXPECT_EQ(told[1], r.passes[1]);
  EXPECT_FALSE(told[2].heard());
  EXPECT_FALSE(told[3].heard());
}

TEST(RunRecorder, ALoopedRunEndsWithItsLoopSongRestartOrThePractice) {
  struct Case {
    const char* what;
    // Takes the recorder as well as the run, because the last case ends the practice through the
    // recorder and leaves the run alone.
    std::function<void(PracticeRun&, RunRecorder&)> end;
  };
  const Case cases[] = {
      {"another loop", [](PracticeRun& run, RunRecorder&) { run.setLoop(LoopRange{0, 3600}); }},
      {"a restart", [](PracticeRun& run, RunRecorder&) { run.restart(); }},
      {"a new song", [](PracticeRun& run, RunRecorder&) { run.load(warmUpFor(Instrument::bass)); }},
      {"the practice's end", [](PracticeRun&, RunRecorder& recorder) { recorder.finish(); }},
  };
  for (const Case& c : cases) {
    PracticeRun run(barSingles({1200, 2400, 3500}, 4));
    Recorded seen(run);
    run.setLoop(LoopRange{1200, 3600});
    run.play();
    playPass(run, 1200);
    run.pause();  // just after the wrap: 3500 was never settled, so it is left out
    EXPECT_TRUE(seen.records.empty()) << c.what;
    c.end(run, seen.recorder);
    ASSERT_EQ(seen.records.size(), 1u) << c.what;
    // 1200 was hit and 2400 missed. 3500 is only about 110 ms back at this point, still inside the
    // 250 ms limit, so it has no mark to count.
    EXPECT_EQ(seen.records[0].counts, (RunSummary{1, 0, 0, 1})) << c.what;
    EXPECT_EQ(seen.records[0].passes.size(), 1u) << c.what;
    // Finishing again, after the run was already handed over, must find nothing left to give.
    seen.recorder.finish();
    EXPECT_EQ(seen.records.size(), 1u) << c.what << ": handed over once";
  }
}

TEST(RunRecorder, NothingHeardIsNotRecorded) {
  PracticeRun run(barSingles({0, 1200, 2400, 3600}, 4));
  Recorded seen(run);
  run.play();
  playTo(run, 9000);
  ASSERT_TRUE(run.finished());
  run.setLoop(LoopRange{1200, 3600});
  run.play();
  for (int pass = 0; pass < 3; ++pass) playPass(run, std::nullopt);
  run.setLoop(std::nullopt);
  EXPECT_TRUE(seen.records.empty()) << "a song and a loop played to nobody";

  // A stray alone was heard: the player played, all of it wrong.
  run.restart();
  playTo(run, 1200);
  // The wrong pitch earns no hit, but the stray is enough for the run to count as heard, so it is
  // recorded with all four moments missed.
  run.pluck(70, 0);
  playTo(run, 9000);
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.records[0].counts, (RunSummary{0, 0, 0, 4}));
  EXPECT_EQ(seen.records[0].strays, 1);
}

}  // namespace
}  // namespace kestrum
