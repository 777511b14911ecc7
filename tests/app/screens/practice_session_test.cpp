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

  std::array<int, kinds> take() { return std::exchange(heard_, {}); }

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
  session_->start();
  take();
  using Heard = std::array<int, kinds>;
  struct Case {
    const char* what;
    std::function<void(PracticeSession&)> change;
    Heard heard;
  };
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
  EXPECT_EQ(session_->ear().volume(), 0.5);
  EXPECT_EQ(session_->measuredDelayMs(), 30);
}

TEST_F(PracticeSessionTest, OneOpeningAtATimeAndItsFailureIsTold) {
  std::function<void(Opened)> answer;
  int flows = 0;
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
  EXPECT_EQ(take(), (std::array<int, kinds>{1, 0, 2, 1, 0, 1}));
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace kestrum
