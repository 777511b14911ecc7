/*
 * Runs whole tries of the timing check on a fake cable ear and a clock that the tests step by
 * hand, so seven seconds of clicks need no waiting. A test makes a check, starts it, then plays
 * struck times up to a given moment, counted from the start of that try. What comes out is read
 * from the check itself and from the fake engine's record of sounds. The fixture, the ear and the
 * check's clock share state, so a test that loops over several tries has to clear the engine's
 * record between them.
 */
#include "app/widgets/practice/timing_check_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <algorithm>

#include "../../audio/fake_cable_ear.h"
#include "fake_check_clock.h"

namespace kestrum {
namespace {

// A started ear on a fake guitar cable, and a check over it whose frames the test gives.
class TimingCheckTest : public ::testing::Test {
 protected:
  // This handler stands in for the practice screen. It is set before a check exists, so the tests
  // can see the check take the plucks over and hand them back.
  void SetUp() override {
    ASSERT_EQ(ear_->source(), EarSource::cable);
    ear_->onPluck = [this](const Pluck&, double) { ++screenPlucks_; };
  }

  // The check owns its clock object, but that object wraps the fixture's shared state, which is
  // how a test can step the frames and see whether they are still running.
  std::unique_ptr<TimingCheck> makeCheck() {
    return std::make_unique<TimingCheck>(*ear_, std::make_unique<testing::FakeCheckClock>(clock_));
  }

  void play(std::vector<double> struckMs, double untilMs, const std::function<void(double)>& atFrame = {}) {
    testing::playAlong(*clock_, *ear_, std::move(struckMs), untilMs, atFrame);
  }

  // The engine logs its stream in the same list as the clicks, so the stream has to be dropped
  // before counting.
  std::vector<SoundId> clicksPlayed() const {
    std::vector<SoundId> clicks;
    std::copy_if(engine_->played.begin(), engine_->played.end(), std::back_inserter(clicks),
                 [](SoundId id) { return id != testing::FakeEngine::kStream; });
    return clicks;
  }

  testing::FakeCableEar cable_;
  // These point into cable_, so cable_ must stay declared above them: members are initialised in
  // order of declaration.
  testing::FakeRecorder* recorder_ = cable_.recorder;
  testing::FakeEngine* engine_ = cable_.engine;
  std::unique_ptr<GuitarEar>& ear_ = cable_.ear;
  std::shared_ptr<testing::FakeCheckClock::State> clock_ = std::make_shared<testing::FakeCheckClock::State>();
  int screenPlucks_ = 0;
};

using testing::kCheckFrameMs;

// Clicks fall at 0, 600, 1200 ms and so on. The first four are for getting ready and the eight
// from 2400 to 6600 are measured, so playing until 7000 covers the last stroke too.
TEST_F(TimingCheckTest, TriesEndWithTheStatusAndResultThatThePlayingGives) {
  struct Case {
    const char* name;
    std::vector<double> struckMs;
    std::optional<double> result;
    QString status;
  };
  // The first measured click is at 2400, so 2300 is 100 ms early. A plain average would be dragged
  // below 42 by that stroke, yet 42 is still expected.
  std::vector<double> getReadyThenFour = {42, 642, 1242, 1842, 2300};  // the last one, 100 ms early, counts
  for (double t : testing::strokesOnClicks(42, 8, 11)) getReadyThenFour.push_back(t);
  const Case cases[] = {
      {"nothing played", {}, std::nullopt,
       "No notes were heard. Check that the level bar moves when you play."},
      {"42 ms after each measured click", testing::strokesOnClicks(42), 42.0, "Your notes arrive 42 ms after the click."},
      {"ahead of the clicks", testing::strokesOnClicks(-20.4), -20.4, "Your notes arrive 20 ms before the click."},
      {"only while getting ready", {42, 642, 1242, 1842}, std::nullopt,
       "That was too uneven to measure. Try again, one note on each click."},
      {"getting ready, and one just before the first measured click", getReadyThenFour, 42.0,
       "Your notes arrive 42 ms after the click."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->played.clear();
    auto check = makeCheck();
    EXPECT_EQ(check->status(), "Press Start when your hands are ready.");
    check->start();
    play(c.struckMs, 7000);
    EXPECT_FALSE(clock_->running);
    EXPECT_EQ(check->step(), TimingCheck::Step::done);
    // Stops here on a mismatch, since the next check dereferences the result.
    ASSERT_EQ(check->result().has_value(), c.result.has_value());
    if (c.result) {
      EXPECT_NEAR(*check->result(), *c.result, 1e-9);
    }
    // The status rounds to whole milliseconds and turns the sign into a word: -20.4 reads as 20 ms
    // before the click, while the result keeps its fraction.
    EXPECT_EQ(check->status(), c.status);
    // isVisibleTo asks whether the button would show if the dialog did, so the dialog need not be
    // on screen.
    EXPECT_EQ(check->findChild<QAbstractButton*>("timing-use")->isVisibleTo(check.get()), c.result.has_value());
    EXPECT_EQ(check->findChild<QAbstractButton*>("timing-start")->text(), "Again");
    // Twelve clicks, accented on the first of each four.
    const std::vector<SoundId> clicks = clicksPlayed();
    ASSERT_EQ(clicks.size(), 12u);
    // Holds both ways: clicks 0, 4 and 8 share the accented sound and the others must differ from
    // it.
    for (std::size_t i = 0; i < clicks.size(); ++i) EXPECT_EQ(clicks[i] == clicks[0], i % 4 == 0) << i;
    // All planned at the start for the moments they are heard, 600 ms apart on the output's clock.
    std::vector<std::int64_t> heardAt;
    for (const auto& [voice, at] : engine_->heardAt) heardAt.push_back(at);
    ASSERT_EQ(heardAt.size(), 12u);
    for (std::size_t i = 1; i < heardAt.size(); ++i) EXPECT_EQ(heardAt[i] - heardAt[i - 1], 600000) << i;
    engine_->heardAt.clear();
  }
}

TEST_F(TimingCheckTest, ClicksFallEvery600MsAndTheStatusFollows) {
  auto check = makeCheck();
  check->start();
  std::vector<std::pair<double, int>> clickFrames;
  int clicks = 0;
  play({}, 6000, [&](double t) {
    // The callback runs before the check has handled frame t, so a new count belongs to the frame
    // before. That is why one frame is taken off.
    if (check->clicks() != clicks) clickFrames.emplace_back(t - kCheckFrameMs, clicks = check->clicks());
    if (t == 2400) {
      EXPECT_EQ(check->status(), "Get ready\u2026");  // four clicks so far
    } else if (t == 2415) {
      EXPECT_EQ(check->status(), "Play on each click.");
    }
  });
  // For the same reason the click at 6000 need not have reached this list, though the dots below
  // count it.
  ASSERT_GE(clickFrames.size(), 10u);
  for (const auto& [t, count] : clickFrames) EXPECT_EQ(t, (count - 1) * 600);
  EXPECT_EQ(check->findChild<ProgressDots*>()->lit(), 7);  // eleven clicks, four to get ready
  EXPECT_FALSE(check->findChild<QAbstractButton*>("timing-start")->isVisibleTo(check.get()));
}

TEST_F(TimingCheckTest, AnInputThatDropsOutEndsTheTryAsUnheard) {
  auto check = makeCheck();
  check->start();
  play(testing::strokesOnClicks(42), 7000, [&](double t) {
    // Strokes at 2442, 3042 and 3642 come before this moment, and still the try must end without a
    // result.
    if (t != 3990) return;
    recorder_->devices.clear();  // the cable is pulled
    ear_->lookForGuitar();
  });
  EXPECT_FALSE(clock_->running);
  EXPECT_EQ(check->step(), TimingCheck::Step::done);
  EXPECT_FALSE(check->result());
  EXPECT_EQ(check->status(), "No notes were heard. Check that the level bar moves when you play.");
}

TEST_F(TimingCheckTest, AgainStartsAFreshTry) {
  auto check = makeCheck();
  check->start();
  play(testing::strokesOnClicks(42), 7000);
  ASSERT_TRUE(check->result());
  QTest::mouseClick(check->findChild<QAbstractButton*>("timing-start"), Qt::LeftButton);
  EXPECT_EQ(check->step(), TimingCheck::Step::running);
  EXPECT_FALSE(check->result());
  // Cleared by the press itself, before the new try has had a frame.
  EXPECT_EQ(check->clicks(), 0);
  play({}, 7000);
  EXPECT_EQ(check->status(), "No notes were heard. Check that the level bar moves when you play.");
}

TEST_F(TimingCheckTest, ClosingGivesThePlucksBackWithTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(TimingCheck&)> close;
    std::optional<double> answer;
  };
  const Case cases[] = {
      {"Use it", [](TimingCheck& c) { QTest::mouseClick(c.findChild<QAbstractButton*>("timing-use"), Qt::LeftButton); },
       42.0},
      {"Cancel",
       [](TimingCheck& c) { QTest::mouseClick(c.findChild<QAbstractButton*>("timing-cancel"), Qt::LeftButton); },
       std::nullopt},
      {"Escape", [](TimingCheck& c) { QTest::keyClick(&c, Qt::Key_Escape); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget parent;
    // The outer optional tells whether the callback came at all, the inner one what it answered.
    // Cancel must answer with an empty value, which differs from no answer.
    std::optional<std::optional<double>> answer;
    QPointer<TimingCheck> check = showTimingCheck(&parent, *ear_, [&](std::optional<double> ms) { answer = ms; },
                                                  std::make_unique<testing::FakeCheckClock>(clock_));
    check->start();
    play(testing::strokesOnClicks(42), 7000);
    screenPlucks_ = 0;
    ear_->onPluck(Pluck{64}, 1);
    EXPECT_EQ(screenPlucks_, 0) << "the check has the plucks while open";
    c.close(*check);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
    ear_->onPluck(Pluck{64}, 1);
    EXPECT_EQ(screenPlucks_, 1);
    QTest::qWait(0);
    // deleteLater waits for an event loop that the test does not run, so the deletion is delivered
    // by hand. The parent is still alive here, so the check did not go with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(check) << "it deletes itself";
  }
}

TEST_F(TimingCheckTest, ClosingWhileRunningStopsTheFrames) {
  auto check = makeCheck();
  check->start();
  play({}, 1000);
  ASSERT_TRUE(clock_->running);
  check->reject();
  EXPECT_FALSE(clock_->running);
}

}  // namespace
}  // namespace kestrum
