/*
 * Checks that a practice session notifies just the listeners a change concerns, and how opening a
 * song, looping bars and the speed trainer behave. The fixture builds a fresh session on a
 * temporary settings store and fake audio devices, and counts the notifications by kind. A test
 * changes the session and then compares the counts, which also zeroes them for its next step. The
 * loop and trainer tests use small songs built here, whose round times let the expected bars and
 * speeds be reckoned by hand.
 */
#include "app/screens/practice_session.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../audio/fake_audio.h"
#include "../widgets/chords/chord_fixtures.h"
#include "core/data/demo_song.h"
#include "screen_fixture.h"

namespace kestrum {
namespace {

// A session whose ear hears a guitar cable through fake devices; each notification is counted.
class PracticeSessionTest : public ::testing::Test {
 protected:
  // The notifier table in SetUp and the rows of expected counts in the tests follow this order, so
  // a kind added or moved here has to change there too. The last entry is the number of kinds and
  // sizes the arrays.
  enum Kind { activeRun, input, opening, loop, lane, songShown, kinds };

  void SetUp() override {
    store_ = SettingsStore::openIn(dir_.path());
    store_->setInstrument(Instrument::guitar);
    auto recorder = std::make_unique<testing::FakeRecorder>();
    recorder->devices = {{"cable", "Rocksmith Guitar Adapter Mono", {48000}}};
    session_ = std::make_unique<PracticeSession>(
        *store_,
        std::make_unique<GuitarEar>(std::move(recorder), std::make_unique<testing::FakeEngine>(), host_.messenger));
    Notifier* notifiers[kinds] = {&session_->activeRunChanged(), &session_->inputChanged(),
                                  &session_->openingChanged(),   &session_->loopChanged(),
                                  &session_->laneChanged(),      &session_->songShown()};
    for (int kind = 0; kind < kinds; ++kind)
      listeners_.push_back(notifiers[kind]->listen([this, kind] { ++heard_[kind]; }));
  }

  // Hands out the counts since the last call and zeroes them, so a comparison covers just the
  // steps between two calls.
  std::array<int, kinds> take() { return std::exchange(heard_, {}); }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // subscriptions go before the session they listen to, the session before the host and store it
  // was built on, and the store before its directory.
  QTemporaryDir dir_;
  std::unique_ptr<SettingsStore> store_;
  testing::FakeHost host_;
  std::unique_ptr<PracticeSession> session_;
  std::vector<Subscription> listeners_;
  std::array<int, kinds> heard_{};
};

TEST_F(PracticeSessionTest, StartingTheEarTellsOnlyOfTheInput) {
  session_->start();
  ASSERT_TRUE(session_->input());
  EXPECT_EQ(take(), (std::array<int, kinds>{0, 1, 0, 0, 0, 0}));
}

TEST_F(PracticeSessionTest, EachChangeTellsOnlyOfWhatChanged) {
  // The ear has to run first, because the delay case dereferences the input and its route. The
  // take() after it drops the notification that starting causes.
  session_->start();
  take();
  using Heard = std::array<int, kinds>;
  struct Case {
    const char* what;
    std::function<void(PracticeSession&)> change;
    Heard heard;
  };
  // The cases run in order on one session and build on each other: the same-lane case moves the
  // chord that the case before it dropped at 0, and the new song ends the lane mode and loop set
  // further up.
  const Case cases[] = {
      {"volume", [](PracticeSession& s) { s.setVolume(0.5); }, {0, 1, 0, 0, 0, 0}},
      {"speaker", [](PracticeSession& s) { s.setSpeakerOn(false); }, {0, 1, 0, 0, 0, 0}},
      {"a kept delay", [](PracticeSession& s) { s.keepDelay(*s.input()->route(), 30); }, {0, 1, 0, 0, 0, 0}},
      {"loop bars", [](PracticeSession& s) { s.setLoopBars(1, 2); }, {0, 0, 0, 1, 0, 0}},
      {"playing", [](PracticeSession& s) { s.activeRun().play(); }, {0, 0, 0, 0, 0, 0}},
      {"lane mode", [](PracticeSession& s) { s.setChords(true); }, {1, 0, 0, 0, 0, 0}},
      {"a lane chord", [](PracticeSession& s) { s.acceptLane(testing::cardDrag("C"), 0); }, {1, 0, 0, 0, 1, 0}},
      {"the same lane", [](PracticeSession& s) { s.acceptLane(testing::moveDrag(0), 0); }, {0, 0, 0, 0, 0, 0}},
      {"a new song", [](PracticeSession& s) { s.showSong(warmUpFor(Instrument::bass)); }, {1, 0, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    c.change(*session_);
    EXPECT_EQ(take(), c.heard) << c.what;
  }
  EXPECT_FALSE(session_->laneMode()) << "a new song leaves lane mode";
  EXPECT_EQ(session_->loopEndBar(), std::nullopt) << "and its loop";
  // Volume and delay still hold the values of the first and third case, as showing another song
  // leaves them alone.
  EXPECT_EQ(session_->ear().volume(), 0.5);
  EXPECT_EQ(session_->measuredDelayMs(), 30);
}

TEST_F(PracticeSessionTest, OneOpeningAtATimeAndItsFailureIsTold) {
  std::function<void(Opened)> answer;
  int flows = 0;
  // The flow keeps its callback instead of calling it, so the opening stays pending until the test
  // calls answer itself.
  const auto flow = [&](GuitarProReader&, std::function<void(Opened)> done) {
    ++flows;
    answer = std::move(done);
  };
  std::vector<std::string> failures;
  session_->onOpenFailure = [&](const std::string& message) { failures.push_back(message); };

  session_->openThrough(flow);
  session_->openThrough(flow);
  EXPECT_EQ(flows, 1);
  EXPECT_TRUE(session_->opening());
  EXPECT_FALSE(session_->canPlay());
  EXPECT_EQ(take(), (std::array<int, kinds>{0, 0, 1, 0, 0, 0}));

  Opened failed;
  failed.failure = std::make_exception_ptr(std::runtime_error("broken"));
  answer(std::move(failed));
  EXPECT_FALSE(session_->opening());
  EXPECT_TRUE(session_->canPlay());
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(take(), (std::array<int, kinds>{0, 0, 1, 0, 0, 0}));

  session_->openThrough(flow);
  Opened opened;
  opened.song = warmUpFor(Instrument::guitar);
  opened.song->title = "Opened";
  opened.file.emplace();
  opened.file->partIndex = 1;
  answer(std::move(opened));
  EXPECT_EQ(session_->songRun().timeline().song().title, "Opened");
  ASSERT_TRUE(session_->shownFile());
  EXPECT_EQ(session_->shownFile()->partIndex, 1u);
  // Opening counts twice, for its start and its end, since nothing was taken in between. The loop
  // is told of as well, though none was set.
  EXPECT_EQ(take(), (std::array<int, kinds>{1, 0, 2, 1, 0, 1}));
  EXPECT_EQ(failures.size(), 1u);
}

// Four bars of 2400 ms with a note on each beat.
TabSong fourBars() {
  std::vector<TabNote> notes;
  std::vector<SongBar> bars;
  for (int bar = 0; bar < 4; ++bar) {
    bars.push_back({bar * 2400, (bar + 1) * 2400});
    for (int beat = 0; beat < 4; ++beat) notes.push_back({bar * 2400 + beat * 600, 2, 1, 300, 60, {}});
  }
  return TabSong("Four bars", 100, std::move(notes), Instrument::guitar, std::move(bars));
}

TEST_F(PracticeSessionTest, ABarKeyLoopsTheBarUnderThePlayheadAndWidensIt) {
  session_->showSong(fourBars());
  // Bars count from 0, and the loop runs to the end of its last bar: bars 1 to 2 give 2400 to 7200
  // ms.
  struct Case {
    double atMs;
    int presses;
    int start, end;
  };
  // 3000 ms lies in bar 1 (2400 to 4800), and each further press adds the bar after it. 8000 ms
  // lies in bar 3, the last, so the second press takes in bar 2 instead. A playhead before the
  // song's start counts as in bar 0.
  for (const Case c : {Case{3000, 1, 1, 1}, Case{3000, 2, 1, 2}, Case{3000, 3, 1, 3}, Case{8000, 2, 2, 3},
                       Case{-500, 1, 0, 0}}) {
    session_->showSong(fourBars());  // no loop
    session_->activeRun().seek(c.atMs);
    for (int i = 0; i < c.presses; ++i) session_->loopThisBar();
    EXPECT_EQ(session_->loopStartBar(), c.start) << c.atMs << " ms, " << c.presses;
    EXPECT_EQ(session_->loopEndBar(), c.end) << c.atMs << " ms, " << c.presses;
    ASSERT_TRUE(session_->activeRun().loop());
    EXPECT_EQ(session_->activeRun().loop()->startMs, c.start * 2400);
    EXPECT_EQ(session_->activeRun().loop()->endMs, (c.end + 1) * 2400);
  }
  // At the song's last bar the loop widens backwards.
  session_->showSong(fourBars());
  session_->activeRun().seek(9000);
  for (int i = 0; i < 2; ++i) session_->loopThisBar();
  EXPECT_EQ(session_->loopStartBar(), 2);
  EXPECT_EQ(session_->loopEndBar(), 3);
}

TEST_F(PracticeSessionTest, ASpanAcrossTheBarsLoopsThemInEitherOrder) {
  session_->showSong(fourBars());
  for (const auto& [from, to] : {std::pair{2500.0, 7000.0}, std::pair{7000.0, 2500.0}}) {
    // 2500 ms falls in bar 1 and 7000 ms in bar 2, so the loop grows outwards to whole bars, 2400
    // to 7200.
    session_->loopBetween(from, to);
    EXPECT_EQ(session_->loopStartBar(), 1);
    EXPECT_EQ(session_->loopEndBar(), 2);
    EXPECT_EQ(session_->activeRun().loop(), (LoopRange{2400, 7200}));
  }
  session_->loopBetween(-3000, 20000);  // beyond the song: its first and last bars
  EXPECT_EQ(session_->activeRun().loop(), (LoopRange{0, 9600}));
}

// Four single notes, no bars: a loop is the whole song, 0 to 2900.
TabSong fourNotes() {
  std::vector<TabNote> notes;
  // The last note starts at 2400 ms and lasts 500, which is where the loop's end at 2900 comes
  // from.
  for (int i = 0; i < 4; ++i) notes.emplace_back(600 * (i + 1), 1, i, 500, 64 + i);
  return TabSong("Four", 100, std::move(notes), Instrument::guitar);
}

TEST_F(PracticeSessionTest, TheSpeedTrainerMovesTheSpeedWithTheLoopsPasses) {
  session_->showSong(fourNotes());
  std::vector<std::pair<double, double>> told;
  session_->onTrainedSpeed = [&](double from, double to) { told.emplace_back(from, to); };
  PracticeRun& run = session_->activeRun();
  session_->toggleLoop();
  ASSERT_EQ(run.loop(), (LoopRange{0, 2900}));
  run.setSpeed(0.7);
  run.play();
  PracticeSession::Micros elapsed{0};
  // Ticks carry the time elapsed since the start, not the step, so elapsed keeps growing over the
  // whole test.
  const auto frame = [&] { session_->onTick(elapsed += std::chrono::milliseconds(16)); };
  // One pass: every note on time (clean), or only the first one (25 %, poor); then the pass settles.
  const auto playPass = [&](bool clean) {
    // The lap is read before the notes are played, as its change is what tells that the loop has
    // wrapped.
    const int lap = run.lap();
    for (const SongMoment& m : run.timeline().moments()) {
      while (run.positionMs() < m.timeMs) frame();
      if (clean || &m == &run.timeline().moments().front()) run.pluck(m.notes[0].midi, 0);
    }
    while (run.lap() == lap) frame();
    // Twenty frames are 320 ms, while the first note stands at 600 ms, so the pass settles before
    // a note of the next one is due.
    for (int i = 0; i < 20; ++i) frame();
  };
  EXPECT_FALSE(session_->speedTrainer()) << "off until turned on";
  for (int pass = 0; pass < 3; ++pass) playPass(true);
  EXPECT_DOUBLE_EQ(run.speed(), 0.7);

  // The three clean passes above do not count towards the row: two more leave the speed at 0.7,
  // and only the third raises it.
  session_->setSpeedTrainer(true);  // the row starts with it
  playPass(true);
  playPass(true);
  EXPECT_DOUBLE_EQ(run.speed(), 0.7);
  playPass(true);
  EXPECT_DOUBLE_EQ(run.speed(), 0.75) << "three clean passes in a row";
  playPass(false);
  EXPECT_DOUBLE_EQ(run.speed(), 0.7) << "a poor pass";
  EXPECT_EQ(told, (std::vector<std::pair<double, double>>{{0.7, 0.75}, {0.75, 0.7}}));

  // The player's own step starts the row again.
  playPass(true);
  playPass(true);
  // The nudge takes 0.7 to 0.65 after two clean passes. Had the row gone on, the next clean pass
  // would have raised the speed; it takes three.
  run.nudgeSpeed(-1);
  playPass(true);
  playPass(true);
  EXPECT_DOUBLE_EQ(run.speed(), 0.65);
  playPass(true);
  EXPECT_DOUBLE_EQ(run.speed(), 0.7);

  session_->setSpeedTrainer(false);
  playPass(false);
  EXPECT_DOUBLE_EQ(run.speed(), 0.7) << "off again";
  session_->setSpeedTrainer(true);
  // A second store reads the same directory, so the setting has to be on disk before it opens.
  store_->flush();
  EXPECT_TRUE(SettingsStore::openIn(dir_.path())->speedTrainer()) << "kept in the settings";
}

}  // namespace
}  // namespace kestrum
