/*
 * Plays short songs through a PracticeRun without a clock or audio: playTo and advance move the
 * playhead by hand, pluck reports a note, and the tests read back position, marks and
 * notifications. The transport tests cover count-ins, loops, speed and stopping; the judging tests
 * cover which moment and which pass a pluck belongs to; the signal tests cover who is told. Time
 * comes in two kinds, real ms for advance and song ms for positions, which differ as soon as the
 * speed is not 1. Marks build up in the run, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "core/data/demo_song.h"
#include "music_fixtures.h"
#include "core/music/practice_rules.h"
#include "core/music/practice_run.h"

namespace kestrum {
namespace {

using testing::playTo;

// Each time becomes a one-note moment of pitch 60, so a pluck of 60 is right and 61 or 64 is
// wrong. At tempo 100 a beat lasts 600 ms, which makes the four-beat count-in 2400 ms long.
TabSong singles(std::vector<int> times) {
  std::vector<TabNote> notes;
  for (int t : times) notes.push_back({t, 2, 1, 300, 60, FrettingFinger::indexFinger});
  return TabSong("t", 100, std::move(notes), Instrument::guitar);
}

const SongMoment& momentAt(const PracticeRun& run, int timeMs) {
  for (const SongMoment& m : run.timeline().moments())
    if (m.timeMs == timeMs) return m;
  // A time that is not in the song stops the test here instead of letting it look at some other
  // moment.
  throw std::out_of_range("no moment");
}

TEST(PracticeRunTransport, CountInRewindsAndJudgesFromItsEnd) {
  PracticeRun run(warmUpFor(Instrument::guitar));
  EXPECT_EQ(run.positionMs(), -2400);
  EXPECT_FALSE(run.countIn());
  run.play();
  EXPECT_EQ(run.countIn(), (CountIn{-2400, 0}));
  playTo(run, -1);
  EXPECT_TRUE(run.countIn());
  playTo(run, 3000);
  EXPECT_FALSE(run.countIn());
  EXPECT_EQ(run.summary().missed, 5) << "moments 0 to 2400 were swept";

  // Resuming at 3000 rewinds by the 2400 ms count-in to 600, but judging starts again at 3000. The
  // moments passed over a second time keep the marks they have, and a pluck among them is neither
  // marked nor counted as a stray.
  run.pause();
  run.play();
  EXPECT_DOUBLE_EQ(run.positionMs(), 600);
  EXPECT_EQ(run.countIn(), (CountIn{600, 3000}));
  EXPECT_EQ(run.judgeFromMs(), 3000);
  EXPECT_EQ(run.summary().missed, 5) << "marks before the count-in's end stay";
  run.pluck(59, 0);  // aimed at 600, inside the count-in
  EXPECT_FALSE(run.lastMark());
  EXPECT_EQ(run.strays(), 0);
}

TEST(PracticeRunTransport, TheCountInWaitsUntilItsFirstBeatCanBeHeard) {
  // The output holds 45 ms already when the player presses play: the playhead waits that long at the
  // count-in's start, heard before it meanwhile, and then runs at the song's speed.
  PracticeRun run(warmUpFor(Instrument::guitar));
  // The callback captures this variable by reference, so the loop further down can change the lead
  // that the next play() picks up.
  double leadMs = 45;
  run.setCountInLead([&] { return leadMs; });
  run.setSpeed(0.5);
  run.play();
  EXPECT_EQ(run.countIn(), (CountIn{-2400, 0}));
  // The lead is real time and the position is song time, so at half speed 45 ms of waiting puts
  // the heard position 22.5 ms before the count-in's start.
  EXPECT_DOUBLE_EQ(run.heardPositionMs(), -2400 - 45 * 0.5);
  run.advance(std::chrono::milliseconds(30));
  EXPECT_DOUBLE_EQ(run.positionMs(), -2400) << "still waiting";
  EXPECT_DOUBLE_EQ(run.leadMs(), 15);
  // The two frames make 60 real ms: 45 are spent waiting and the other 15 move the playhead by 7.5
  // song ms, to -2392.5.
  run.advance(std::chrono::milliseconds(30));
  EXPECT_DOUBLE_EQ(run.positionMs(), -2400 + 15 * 0.5) << "the rest of the frame is played";
  EXPECT_DOUBLE_EQ(run.heardPositionMs(), run.positionMs());

  // A pause mid-wait forgets it; an output that plays at once (or reports nonsense) leaves none.
  for (double lead : {45.0, 0.0, -10.0}) {
    leadMs = lead;
    run.pause();
    run.seek(-2400);
    run.play();
    EXPECT_DOUBLE_EQ(run.leadMs(), std::max(lead, 0.0)) << lead;
  }
  run.pause();
  EXPECT_DOUBLE_EQ(run.leadMs(), 0);
  EXPECT_DOUBLE_EQ(run.heardPositionMs(), run.positionMs());
}

TEST(PracticeRunTransport, WithTheBandTheCountInEndsWhereTheSongBegins) {
  // The part comes in after 14 s; with the band on, its intro plays before it.
  PracticeRun run(singles({14000, 14500}));
  EXPECT_EQ(run.positionMs(), 14000 - 2400);
  run.setFromSongStart(true);
  EXPECT_EQ(run.restMs(), -2400);
  EXPECT_EQ(run.positionMs(), -2400) << "the waiting playhead moves to the song's start";
  run.play();
  EXPECT_EQ(run.countIn(), (CountIn{-2400, 0}));
  playTo(run, 5000);
  EXPECT_EQ(run.summary().missed, 0);
  run.pause();
  // The playhead stands at 5000, before the part's own start of 14000 - 2400 = 11600, so switching
  // the band off moves it forward to there.
  run.setFromSongStart(false);
  EXPECT_EQ(run.positionMs(), 14000 - 2400) << "no earlier than the part's own start";
  run.play();
  EXPECT_EQ(run.countIn(), (CountIn{11600, 14000}));

  // Songs loaded later start the same way; a loop still starts at its own first note.
  run.setFromSongStart(true);
  run.load(singles({3000}));
  EXPECT_EQ(run.positionMs(), -2400);
  // The loop's first note is at 3000, so the count-in starts at 600 and not at 2000 - 2400 = -400,
  // even with the song start switched on.
  run.setLoop(LoopRange{2000, 4000});
  EXPECT_EQ(run.restMs(), 3000 - 2400);
}

TEST(PracticeRunTransport, FinishesAfterTheRunOutAndStartsFresh) {
  PracticeRun run(warmUpFor(Instrument::guitar));
  run.play();
  // The run stops itself at 4900, before the 6000 asked for; playTo returns because it also ends
  // when the run is no longer playing.
  playTo(run, 6000);
  EXPECT_FALSE(run.playing());
  EXPECT_TRUE(run.finished());
  EXPECT_EQ(run.positionMs(), 4100 + 800);
  EXPECT_EQ(run.summary().missed, 7);
  run.play();
  EXPECT_TRUE(run.playing());
  EXPECT_EQ(run.positionMs(), -2400);
  EXPECT_EQ(run.summary(), RunSummary{});
}

TEST(PracticeRunTransport, SeekSpeedAndEmptySongs) {
  PracticeRun run(warmUpFor(Instrument::guitar));
  // A seek is held between the count-in's start and the song's end at 4100, which leaves out the
  // 800 ms run-out that playing on reaches.
  run.seek(99999);
  EXPECT_EQ(run.positionMs(), 4100);
  run.seek(-99999);
  EXPECT_EQ(run.positionMs(), -2400);

  // The speed moves in steps of 5 %, from the nearest step, and stays within 50 % to 100 %.
  struct Nudge {
    double from;
    int step;
    double target;
    double speed;
  };
  // nudgeSpeed returns the speed it aimed for before the limits apply, so at the ends it differs
  // from speed(): one step down from 0.5 returns 0.45 while the speed stays 0.5. A speed between
  // steps is rounded first, so 0.62 becomes 0.60 and one step up gives 0.65.
  const Nudge nudges[] = {{1.0, +1, 1.05, 1.0}, {1.0, -1, 0.95, 0.95}, {0.7, +1, 0.75, 0.75}, {0.75, -1, 0.7, 0.7},
                          {0.5, -1, 0.45, 0.5},  {0.55, -1, 0.5, 0.5},  {0.62, +1, 0.65, 0.65}, {0.9, +2, 1.0, 1.0}};
  for (const Nudge& n : nudges) {
    run.setSpeed(n.from);
    EXPECT_DOUBLE_EQ(run.nudgeSpeed(n.step), n.target) << n.from << " " << n.step;
    EXPECT_DOUBLE_EQ(run.speed(), n.speed) << n.from << " " << n.step;
  }
  run.setSpeed(1.0);
  for (int i = 0; i < 10; ++i) run.nudgeSpeed(-1);
  EXPECT_DOUBLE_EQ(run.speed(), 0.5) << "eleven speeds from 100 % to 50 %";
  run.setSpeed(0.1);
  EXPECT_EQ(run.speed(), 0.5);

  PracticeRun empty(TabSong("e", 100, std::vector<TabNote>{}, Instrument::guitar));
  int changes = 0;
  // The Subscription has to be kept in a variable, because listening ends when it is destroyed.
  const Subscription counting = empty.changes().listen([&] { ++changes; });
  empty.play();
  EXPECT_FALSE(empty.playing());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(empty.timeline().momentNear(0, 1.0));
}

TEST(PracticeRunTransport, SweepGraceIsRealTimeAtAnySpeed) {
  PracticeRun run(singles({0}));
  run.setSpeed(0.5);
  run.play();
  // At half speed 125 song ms take 250 real ms, the last instant still in time; 126 take 252, and
  // the moment is swept as missed.
  playTo(run, 125);
  EXPECT_TRUE(run.marks().empty()) << "exactly 250 real ms late is still in time";
  playTo(run, 126);
  EXPECT_EQ(run.marks().get(momentAt(run, 0)), ScoreMark::miss);
  EXPECT_EQ(run.effects().size(), 1u);
}

TEST(PracticeRunTransport, LoopThatMissesThePlayheadStopsTheRun) {
  PracticeRun run(singles({0, 600, 1200, 2400, 3000, 4600}));
  run.play();
  playTo(run, -500);
  int changes = 0;
  const Subscription counting = run.changes().listen([&] { ++changes; });
  // The loop's count-in starts at 2400 - 2400 = 0 and the playhead is at -500, outside it, so the
  // run stops and moves there. Setting the same loop again, or one that is refused, must not
  // notify anyone.
  run.setLoop(LoopRange{2400, 4800});
  EXPECT_FALSE(run.playing());
  EXPECT_EQ(run.positionMs(), 0) << "the loop's count-in start";
  EXPECT_EQ(changes, 1);
  run.setLoop(LoopRange{2400, 4800});
  EXPECT_EQ(changes, 1);
  // A loop that does not end after its start would spin the playhead forever: refused.
  for (const LoopRange empty : {LoopRange{3000, 3000}, LoopRange{3000, 2400}}) {
    run.setLoop(empty);
    EXPECT_EQ(run.loop(), (LoopRange{2400, 4800}));
  }
  EXPECT_EQ(changes, 1);
}

TEST(PracticeRunTransport, WrapKeepsSweepingThePreviousPass) {
  PracticeRun run(singles({2400, 3000, 4600}));
  run.setLoop(LoopRange{2400, 4800});
  run.play();
  playTo(run, 4790);
  EXPECT_EQ(run.marks().size(), 2u) << "2400 and 3000 swept, 4600 not yet";
  // The step takes the playhead to 4810, which wraps to 2410. Measured on from the old pass that
  // is still 4810, so the note at 4600 is 210 ms behind and within the 250 ms grace. Its miss
  // therefore comes one step later and goes to the previous pass, with lap 0, while the new pass
  // has no marks yet.
  run.advance(std::chrono::microseconds(20000));
  EXPECT_DOUBLE_EQ(run.positionMs(), 2410);
  EXPECT_EQ(run.lap(), 1);
  EXPECT_FALSE(run.previousMarks().get(momentAt(run, 4600)));
  run.advance(std::chrono::microseconds(50000));  // 4600 is now 260 ms behind
  EXPECT_EQ(run.previousMarks().get(momentAt(run, 4600)), ScoreMark::miss);
  EXPECT_EQ(run.effects().back().lap, 0);
  EXPECT_TRUE(run.marks().empty());
}

// A count-in belongs to the pass it leads into: the passes after a wrap play through its place
// without counting in again (they clicked on every pass after a pause inside the loop).
TEST(PracticeRunTransport, ACountInEndsWithItsPassInALoop) {
  PracticeRun run(singles({2400, 3000, 3600, 4200, 4600}));
  run.setLoop(LoopRange{2400, 4800});
  run.play();
  playTo(run, 4000);
  run.pause();
  // The beats fall at 1600, 2200, 2800 and 3400. The last two lie inside the loop, so a count-in
  // kept after the wrap would sound there again on later passes.
  run.play();  // counts in over 1600 .. 4000
  ASSERT_EQ(run.countIn(), (CountIn{1600, 4000}));
  // Each count-in beat the playhead enters sounds once.
  std::optional<int> lastBeat;
  int sounded = 0;
  const auto frame = [&] {
    const std::optional<int> beat = countInBeat(run.countIn(), run.positionMs());
    if (beat && *beat >= 0 && *beat <= 3 && beat != lastBeat) ++sounded;
    lastBeat = beat;
  };
  // The first beat sits exactly where the playhead starts, so it has to be looked at before the
  // first advance.
  frame();
  for (int lap = 0; lap < 3;) {
    run.advance(std::chrono::microseconds(16000));
    frame();
    if (run.lap() > lap) {
      EXPECT_FALSE(run.countIn()) << "lap " << run.lap();
      lap = run.lap();
    }
  }
  EXPECT_EQ(sounded, 4) << "the count-in's four beats, and none on the passes after";
  EXPECT_TRUE(run.playing());
}

TEST(PracticeRunJudging, PluckJustBeforeTheWrapCountsForTheNextPass) {
  PracticeRun run(singles({2400, 3000, 3600, 4200, 4800}));
  run.setLoop(LoopRange{2400, 4800});
  run.play();
  playTo(run, 4790);
  // The loop's end does not belong to the loop, so the note at 4800 is no target. The pluck at
  // 4790 goes to 2400 in the coming pass, 10 ms early, and is held in nextMarks until the wrap
  // turns those into the current marks.
  run.pluck(60, 0);
  EXPECT_EQ(run.lastMark(), ScoreMark::hit);
  EXPECT_DOUBLE_EQ(*run.lastOffsetMs(), -10);
  EXPECT_EQ(run.nextMarks().get(momentAt(run, 2400)), ScoreMark::hit);
  EXPECT_EQ(run.effects().back().lap, 1);
  run.advance(std::chrono::microseconds(20000));
  EXPECT_EQ(run.marks().get(momentAt(run, 2400)), ScoreMark::hit);

  // Just after the wrap, a pluck for the end of the previous pass.
  PracticeRun late(singles({3000, 4700}));
  late.setLoop(LoopRange{2400, 4800});
  late.play();
  playTo(late, 4790);
  late.advance(std::chrono::microseconds(30000));  // wraps to 2420
  late.pluck(60, 0);                              // 2420 + 2400 = 4820: 120 ms late for 4700
  EXPECT_EQ(late.lastMark(), ScoreMark::late);
  EXPECT_EQ(late.previousMarks().get(momentAt(late, 4700)), ScoreMark::late);
}

TEST(PracticeRunJudging, StraysCountInAndStoppedPlucks) {
  PracticeRun run(singles({0, 1200}));
  run.pluck(64, 0);
  EXPECT_EQ(run.lastHeardMidi(), 64);
  EXPECT_FALSE(run.lastMark());
  run.play();
  run.pluck(64, 0);  // during the count-in, far from every moment
  EXPECT_FALSE(run.lastMark());
  EXPECT_EQ(run.strays(), 0);
  playTo(run, 600);  // 600 ms from both moments, after the count-in
  // Outside the count-in a pitched pluck with no moment in reach is a stray and shows as a miss.
  // Noise without a pitch clears the last mark but adds no stray.
  run.pluck(64, 0);
  EXPECT_EQ(run.lastMark(), ScoreMark::miss);
  EXPECT_EQ(run.strays(), 1);
  run.pluck(std::nullopt, 0);  // pitchless noise
  EXPECT_FALSE(run.lastMark());
  EXPECT_EQ(run.strays(), 1);
}

TEST(PracticeRunJudging, FirstGoodMarkCountsAndWrongNoteIsUpgraded) {
  PracticeRun run(singles({0, 1200}));
  run.play();
  playTo(run, 0);
  // The second argument says how long ago the pluck was, so a negative one places it after the
  // playhead. This lets the test judge several offsets while the playhead stays at 0. The wrong
  // note counts as a stray and its mark gives way to the later hit.
  run.pluck(61, 0);  // wrong note
  run.pluck(60, -40);  // placed 40 ms after the moment
  EXPECT_EQ(run.marks().get(momentAt(run, 0)), ScoreMark::hit);
  EXPECT_EQ(run.strays(), 1);
  EXPECT_EQ(run.effects().size(), 2u);
  EXPECT_EQ(run.streak(), 1);
  run.pluck(60, -120);  // a second good pluck changes nothing but the last mark
  EXPECT_EQ(run.lastMark(), ScoreMark::late);
  EXPECT_DOUBLE_EQ(*run.lastOffsetMs(), 120);
  EXPECT_EQ(run.streak(), 1);
  EXPECT_EQ(run.offsetCount(), 1);
  EXPECT_DOUBLE_EQ(run.offsetSumMs(), 40);
  EXPECT_EQ(run.marks().get(momentAt(run, 0)), ScoreMark::hit);
  EXPECT_EQ(run.marks().offsetMsAt(run.timeline().indexOf(momentAt(run, 0))), 40.0) << "the first good mark's";
}

TEST(PracticeRunJudging, OnTimeRunSummary) {
  PracticeRun run(warmUpFor(Instrument::guitar));
  run.play();
  for (const SongMoment& m : run.timeline().moments()) {
    playTo(run, m.timeMs + 30);
    // A single note is plucked with its pitch, a chord with none: a pitchless pluck close to a
    // chord still counts as a hit.
    run.pluck(m.notes.size() == 1 ? std::optional<int>(m.notes[0].midi) : std::nullopt, 0);
  }
  playTo(run, 10000);
  const RunSummary s = run.summary();
  EXPECT_EQ(s, (RunSummary{7, 0, 0, 0}));
  EXPECT_EQ(s.accuracy(), 1.0);
  EXPECT_EQ(run.bestStreak(), 7);
  // Six hits among 6 + 1 + 0 + 1 = 8 give 0.75.
  EXPECT_EQ((RunSummary{6, 1, 0, 1}).accuracy(), 0.75);
}

TEST(PracticeRunSignals, FramesEveryAdvanceChangesOnlyWhenDirty) {
  PracticeRun run(singles({0}));
  int frames = 0, changes = 0;
  const Subscription onFrames = run.frames().listen([&] { ++frames; });
  // Held in an optional so that the test can end the subscription early with reset().
  std::optional<Subscription> onChanges = run.changes().listen([&] { ++changes; });
  run.play();
  EXPECT_EQ(changes, 1);
  run.advance(std::chrono::microseconds(16000));
  // One frame comes from play() and one from advance(); the advance alters no mark or transport
  // state, so changes stays at 1.
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(run.needsFrames());
  run.pause();
  EXPECT_FALSE(run.needsFrames());
  onChanges.reset();
  run.play();
  EXPECT_EQ(changes, 2) << "a subscription that went hears nothing";
  // Disposing ends the subscriptions still held outside, so the pause after it reaches no
  // listener.
  run.dispose();
  EXPECT_FALSE(onFrames.active());
  run.pause();
  EXPECT_EQ(changes, 2);
}

// Each notifier says what changed, so a view redoes only its own part: a pluck is no new song.
TEST(PracticeRunSignals, SayWhatChanged) {
  PracticeRun run(singles({0, 600, 1200}));
  std::string heard;
  std::vector<Subscription> subscriptions;
  subscriptions.push_back(run.songLoaded().listen([&] { heard += 'S'; }));
  subscriptions.push_back(run.transport().listen([&] { heard += 'T'; }));
  subscriptions.push_back(run.judged().listen([&] { heard += 'J'; }));
  subscriptions.push_back(run.changes().listen([&] { heard += '.'; }));
  // Clearing first means the text holds just what this one action sent, in order. The dot comes
  // last and once, however many of the specific notifiers fired before it.
  const auto after = [&](const std::function<void()>& action) {
    heard.clear();
    action();
    return heard;
  };
  EXPECT_EQ(after([&] { run.play(); }), "TJ.");
  EXPECT_EQ(after([&] { run.advance(std::chrono::microseconds(16000)); }), "");
  EXPECT_EQ(after([&] { run.pluck(60, 0); }), "J.");
  EXPECT_EQ(after([&] { run.setSpeed(0.5); }), "T.");
  // Many frames pass here but a single J is heard, since the moment at 0 is swept once and the one
  // at 600 is still ahead.
  EXPECT_EQ(after([&] { playTo(run, 400); }), "J.") << "the moment at 0 swept as missed";
  EXPECT_EQ(after([&] { run.pause(); }), "T.");
  EXPECT_EQ(after([&] { run.load(singles({0})); }), "STJ.");
}

}  // namespace
}  // namespace kestrum
