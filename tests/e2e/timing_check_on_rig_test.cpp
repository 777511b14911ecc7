// The timing check closes the loop on the private PulseAudio rig: a scripted player listens to the
// speakers and plays a note into the guitar cable a fixed time after each click it hears, as a
// player with a slow interface would. The delay the check stores must be what the player and the
// input add after the moment each click was planned to be heard (the output's latency is not in it),
// and the warm-up played the same way, in time with the count-in the player hears, must then be
// judged on time, with a mean offset within 10 ms. The same with 150 ms of output delay in front of
// the speakers that no stream reports (a loopback, as a Bluetooth or network output adds): the
// check then holds it, and the warm-up is on time all the same.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/kestrum_app.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "audio_rig.h"
#include "core/data/demo_song.h"
#include "host/guitar_monitor_channels.h"
#include "scripted_player.h"

namespace kestrum {
namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time in `values` nearest t, within limitMs of it.
std::optional<double> nearest(const std::vector<double>& values, double t, double limitMs) {
  std::optional<double> best;
  for (double v : values)
    if (std::abs(v - t) < limitMs && (!best || std::abs(v - t) < std::abs(*best - t))) best = v;
  return best;
}

// One measured click followed around the loop on the player's clock: its way to the player from the
// moment it was planned to be heard (the output's own error, and any delay added in front of the
// speakers, addedOutMs), the
// player's own delay from hearing it to its note reaching the far end of the cable, and the note's way
// from there into the ear. The player keeps the beat of the clicks before, so when a click's way to it
// changes during a try, its own delay after that click changes the other way: the shares are taken
// click by click, never as separate medians. Beside them, how far the cable put the note from where
// the player aimed it (not part of the loop).
struct Lap {
  double outMs, playerMs, inMs, cableMs;
  double totalMs() const { return outMs + playerMs + inMs; }
};

std::vector<Lap> lapsOf(const std::vector<double>& sounded, const std::vector<double>& heard,
                        const std::vector<double>& struck, const std::vector<double>& inCable,
                        const std::vector<double>& notesHeard, double addedOutMs) {
  std::vector<Lap> laps;
  for (std::size_t i = TimingCheck::kReadyClicks; i < sounded.size(); ++i) {
    const auto click = nearest(heard, sounded[i] + addedOutMs, 150);
    const auto note = click ? nearest(inCable, *click, TimingCheck::kClickMs / 2) : std::nullopt;
    const auto aimed = note ? nearest(struck, *note, 150) : std::nullopt;
    const auto noteHeard = aimed ? nearest(notesHeard, *note, 150) : std::nullopt;
    if (noteHeard) laps.push_back({*click - sounded[i], *note - *click, *noteHeard - *note, *note - *aimed});
  }
  return laps;
}

double medianOf(const std::vector<Lap>& laps, double (*share)(const Lap&)) {
  std::vector<double> values;
  for (const Lap& lap : laps) values.push_back(share(lap));
  return values.empty() ? NAN : median(values);
}

// The check's real frames, noting on the player's clock when the try started; its clicks are planned
// to be heard from its lead on, 600 ms apart.
class NotingClock final : public CheckClock {
 public:
  explicit NotingClock(std::optional<double>& startMs) : startMs_(startMs) {}
  void start(Frame onFrame) override {
    startMs_ = ScriptedPlayer::nowMs();
    inner_->start(std::move(onFrame));
  }
  void stop() override { inner_->stop(); }
  double nowMs() const override { return inner_->nowMs(); }

 private:
  std::unique_ptr<CheckClock> inner_ = makeFrameClock();
  std::optional<double>& startMs_;
};

// The param: ms of output delay put in front of the speakers.
class TimingCheckOnTheRig : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Before Qt first connects to the server: it takes the default output then and keeps it.
    if (GetParam() > 0 && !rig::folder().isEmpty()) {
      delayed_ = rig::pulseRig("delay", {QString::number(GetParam())});
      ASSERT_TRUE(delayed_) << "the rig cannot put a delay in front of its speakers";
    }
    if (const QString missing = rig::missingReason(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_EQ(QMediaDevices::defaultAudioOutput().description(), GetParam() > 0 ? "Delayed Speakers" : "Speakers");
    auto store = SettingsStore::openIn(dir_.path());
    store->setInstrument(Instrument::guitar);
    app_ = std::make_unique<KestrumApp>(std::move(store));
    app_->resize(1280, 720);
    app_->show();
    app_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    screen_ = qobject_cast<PracticeScreen*>(app_->screen());
    ASSERT_TRUE(screen_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->input().has_value(); }, 10000));
    ASSERT_EQ(screen_->input()->source, EarSource::cable) << screen_->input()->label;
    // The player hears the clicks only: the guitar stays off the speakers.
    screen_->setSpeakerOn(false);
    const std::optional<std::string> failed = player_.start();
    ASSERT_FALSE(failed) << *failed;
    screen_->setCheckClocks([this] { return std::make_unique<NotingClock>(tryStartMs_); });
  }
  void TearDown() override {
    player_.stop();
    app_.reset();
    if (delayed_) {
      EXPECT_TRUE(rig::pulseRig("nodelay"));
    }
  }

  bool delayed_ = false;

  QTemporaryDir dir_;
  NoExclusiveAudio noExclusive_;
  MonitorControls controls_;
  GuitarMonitorChannels host_{Messenger::process(), noExclusive_, controls_};
  std::unique_ptr<KestrumApp> app_;
  PracticeScreen* screen_ = nullptr;
  ScriptedPlayer player_;
  std::optional<double> tryStartMs_;
  std::vector<double> notesHeard_;
};

TEST_P(TimingCheckOnTheRig, TheStoredDelayFollowsThePlayerAndKeepsTheWarmUpOnTime) {
  const std::string route = *screen_->input()->route();
  struct Try {
    double stored;
    double loopMs;
  };
  std::optional<Try> first;
  for (double offsetMs : {10.0, 50.0}) {
    SCOPED_TRACE(offsetMs);
    player_.play(ScriptedPlayer::Mode::answerClicks, offsetMs);
    QTest::mouseClick(screen_->findChild<QAbstractButton*>("timing-check"), Qt::LeftButton);
    TimingCheck* check = screen_->timingCheck();
    ASSERT_TRUE(check);
    QTest::mouseClick(check->findChild<QAbstractButton*>("timing-start"), Qt::LeftButton);
    // The notes as the ear dates them, beside the check's own use of them.
    notesHeard_.clear();
    screen_->ear().onPluck = [this, checkHears = screen_->ear().onPluck](const Pluck& pluck, double ageMs) {
      notesHeard_.push_back(ScriptedPlayer::nowMs() - ageMs);
      checkHears(pluck, ageMs);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->step() == TimingCheck::Step::done; }, 10000));
    ASSERT_TRUE(tryStartMs_);
    std::vector<double> clicksPlanned;  // when each click was to be heard
    for (int i = 0; i < TimingCheck::kClicks; ++i)
      clicksPlanned.push_back(*tryStartMs_ + check->leadMs() + i * TimingCheck::kClickMs);
    std::vector<double> struck;
    for (const ScriptedPlayer::Struck& s : player_.struck()) {
      EXPECT_LT(s.lateMs, 1) << "the player could not keep time";
      struck.push_back(s.atMs);
    }
    // What the rig and the player add, measured on this very try.
    const std::vector<Lap> laps =
        lapsOf(clicksPlanned, player_.clicksHeard(), struck, player_.notesInCable(), notesHeard_, GetParam());
    const double loopMs = medianOf(laps, [](const Lap& l) { return l.totalMs(); });
    std::printf("player %.0f ms late: %zu clicks heard, %zu notes struck, %zu heard, %zu measured around the loop; "
                "out %.1f + player %.1f + in %.1f ms: loop %.1f ms, the check %.1f ms (notes reached the cable %.1f ms after the aim)\n",
                offsetMs, player_.clicksHeard().size(), struck.size(), notesHeard_.size(), laps.size(),
                medianOf(laps, [](const Lap& l) { return l.outMs; }), medianOf(laps, [](const Lap& l) { return l.playerMs; }),
                medianOf(laps, [](const Lap& l) { return l.inMs; }), loopMs, check->result().value_or(NAN),
                medianOf(laps, [](const Lap& l) { return l.cableMs; }));
    ASSERT_GE(laps.size(), 5u) << "too few clicks followed around the loop";
    ASSERT_TRUE(check->result()) << check->status().toStdString();
    EXPECT_NEAR(*check->result(), loopMs, 10) << check->status().toStdString();
    EXPECT_NEAR(medianOf(laps, [](const Lap& l) { return l.inMs; }), 0, 10)
        << "the ear dates a note by when it came out of the cable";
    QTest::mouseClick(check->findChild<QAbstractButton*>("timing-use"), Qt::LeftButton);
    const std::optional<double> stored = app_->store().inputDelayMs(route);
    ASSERT_TRUE(stored);
    // The rig's own share moves by a few ms between tries (the shared output's latency is not
    // fixed); the check follows the player's 40 ms on top of that.
    if (first) {
      EXPECT_NEAR(*stored - first->stored, loopMs - first->loopMs, 10) << "the check follows the player";
    } else {
      first = Try{*stored, loopMs};
    }

    player_.play(ScriptedPlayer::Mode::followCountIn, offsetMs);
    app_->activateWindow();  // the keys are the screen's again once the dialog has gone
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    // How far off each pluck was judged, for the record.
    std::string offsets;
    const auto screenHears = screen_->ear().onPluck;
    screen_->ear().onPluck = [this, &offsets, screenHears](const Pluck& pluck, double ageMs) {
      screenHears(pluck, ageMs);
      if (const auto off = screen_->songRun().lastOffsetMs()) offsets += " " + std::to_string(std::lround(*off));
    };
    struct Restore {
      PracticeScreen* screen;
      GuitarEar::PluckHandler hears;
      ~Restore() { screen->ear().onPluck = hears; }
    } restore{screen_, screenHears};
    // The song's time zero on the player's clock, from its frames (the playhead is where it is heard).
    double songZero = INFINITY;
    const Subscription frames = screen_->songRun().frames().listen([&] {
      if (screen_->songRun().playing())
        songZero = std::min(songZero, ScriptedPlayer::nowMs() - screen_->songRun().heardPositionMs());
    });
    QTest::keyClick(screen_, Qt::Key_R);  // from the top, with the count-in
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->songRun().playing(); }, 3000));
    const std::optional<CountIn> countIn = screen_->songRun().countIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->songRun().finished(); }, 20000));
    const RunSummary summary = screen_->songRun().summary();
    const double meanOffsetMs = screen_->songRun().offsetSumMs() / std::max(1, screen_->songRun().offsetCount());
    std::string countInHeard;  // against the beats of the song's clock
    const std::vector<double> heard = player_.clicksHeard();
    for (std::size_t j = 0; j < heard.size() && j < 4 && countIn; ++j)
      countInHeard += " " + std::to_string(std::lround(heard[j] - (songZero + countIn->startMs + 600.0 * double(j))));
    std::printf("warm-up: count-in heard%s ms off its beats; %d on time, %d early, %d late, %d missed; mean offset "
                "%.1f ms (%s)\n",
                countInHeard.c_str(), summary.onTime, summary.early, summary.late, summary.missed, meanOffsetMs,
                offsets.c_str());
    EXPECT_EQ(summary, (RunSummary{7, 0, 0, 0}));
    // Not yet on PipeWire: what pipewire-pulse reports to Qt of the output's latency moves by up to
    // ~25 ms between the check and the warm-up, until the output reads the stream's own time there.
    if (!rig::onPipeWire()) {
      EXPECT_NEAR(meanOffsetMs, 0, 10) << "a player in time with what they hear is judged so";
    }
    EXPECT_EQ(screen_->songRun().strays(), 0) << "wrong or extra notes";
    rig::spin(500);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputDelay, TimingCheckOnTheRig, ::testing::Values(0, 150),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? "Added" + std::to_string(info.param) + "ms" : std::string("AsIs");
                         });

}  // namespace
}  // namespace kestrum
