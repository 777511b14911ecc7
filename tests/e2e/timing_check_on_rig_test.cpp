// The timing check closes the loop on the private PulseAudio rig: a scripted player listens to the
// speakers and plays a note into the guitar cable a fixed time after each click it hears, as a
// player with a slow interface would. The delay the check stores must be what the rig and the
// player add, and the warm-up played the same way, in time with the count-in the player hears,
// must then be judged on time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/kestrum_app.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/practice/timing_check_dialog.h"
#include "audio_rig.h"
#include "core/data/demo_song.h"
#include "host/guitar_monitor_channels.h"
#include "support/pluck_synth.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
// How far ahead of the wall clock the player feeds the cable: a stream that runs dry plays late
// from then on, so a busy machine must never let it.
constexpr double kLeadMs = 40;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Listens to the Speakers monitor and plays into the guitar cable, both as raw streams so that it
// can answer while it listens. Answering a click: one E3 offsetMs after each click. Following a
// count-in: the warm-up, its first note 2400 ms after the first click, each note offsetMs late.
class ScriptedPlayer {
 public:
  enum class Mode { answerClicks, followCountIn };

  ScriptedPlayer() { wall_.start(); }
  ~ScriptedPlayer() { stop(); }

  bool start() {
    ear_.start("parec", {"--device=Speakers.monitor", "--raw", "--format=s16le", "--channels=1",
                         "--rate=" + QString::number(kRate), "--latency-msec=5"});
    hand_.start("pacat", {"--playback", "--device=guitar", "--raw", "--format=s16le", "--channels=1",
                          "--rate=" + QString::number(kRate), "--latency-msec=10"});
    if (!ear_.waitForStarted(5000) || !hand_.waitForStarted(5000)) return false;
    QObject::connect(&ear_, &QProcess::readyReadStandardOutput, [this] { listen(); });
    feeding_.setTimerType(Qt::PreciseTimer);
    feeding_.setInterval(5);
    QObject::connect(&feeding_, &QTimer::timeout, [this] { feed(); });
    feeding_.start();
    return true;
  }
  void stop() {
    feeding_.stop();
    for (QProcess* p : {&ear_, &hand_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      p->waitForFinished(3000);
    }
  }

  void play(Mode mode, double offsetMs) {
    mode_ = mode;
    offsetMs_ = offsetMs;
    countInHeard_ = false;
  }
  int clicksHeard() const { return clicksHeard_; }

 private:
  double nowMs() const { return wall_.nsecsElapsed() / 1e6; }
  std::int64_t positionAt(double wallMs) const { return std::llround((wallMs + kLeadMs) * kRate / 1000); }

  void listen() {
    const QByteArray bytes = leftover_ + ear_.readAllStandardOutput();
    const qsizetype whole = bytes.size() / 2 * 2;
    leftover_ = bytes.mid(whole);
    const double arrivedMs = nowMs();
    const std::int64_t count = whole / 2;
    for (std::int64_t i = 0; i < count; ++i) {
      const auto v = std::int16_t(std::uint8_t(bytes[qsizetype(2 * i)]) | (std::uint8_t(bytes[qsizetype(2 * i + 1)]) << 8));
      const std::int64_t index = heard_ + i;
      if (std::abs(v / 32768.0) < 0.05) continue;
      // A click starts after 150 ms of quiet; the block's arrival dates it.
      if (index - lastLoud_ > kRate * 15 / 100) onClick(arrivedMs - double(count - i) * 1000 / kRate);
      lastLoud_ = index;
    }
    heard_ += count;
  }

  void onClick(double clickMs) {
    ++clicksHeard_;
    if (mode_ == Mode::answerClicks) {
      strike(clickMs + offsetMs_, 52);
    } else if (!countInHeard_) {
      countInHeard_ = true;
      for (const TabNote& note : warmUpFor(Instrument::guitar).notes())
        strike(clickMs + 2400 + note.timeMs + offsetMs_, note.midi);
    }
  }

  void strike(double wallMs, int midi) {
    StringPluck pluck;
    pluck.midi = midi;
    pluck.ringSeconds = 0.3;
    notes_.push_back({std::max(positionAt(wallMs), written_), renderPlucks(std::span(&pluck, 1), {.sampleRate = kRate})});
  }

  // Keeps the cable fed kLeadMs ahead of the wall clock, with the notes mixed in where they fall.
  void feed() {
    const std::int64_t until = positionAt(nowMs());
    if (until <= written_) return;
    QByteArray pcm(static_cast<qsizetype>(2 * (until - written_)), 0);
    for (std::int64_t p = written_; p < until; ++p) {
      double x = 0;
      for (const Note& n : notes_)
        if (p >= n.at && p - n.at < std::int64_t(n.samples.size())) x += n.samples[std::size_t(p - n.at)];
      const auto v = std::uint16_t(std::int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32767)));
      pcm[qsizetype(2 * (p - written_))] = char(v & 0xFF);
      pcm[qsizetype(2 * (p - written_) + 1)] = char(v >> 8);
    }
    hand_.write(pcm);
    written_ = until;
    std::erase_if(notes_, [this](const Note& n) { return n.at + std::int64_t(n.samples.size()) < written_; });
  }

  struct Note {
    std::int64_t at;
    std::vector<double> samples;
  };

  QElapsedTimer wall_;
  QProcess ear_;
  QProcess hand_;
  QTimer feeding_;
  QByteArray leftover_;
  std::int64_t heard_ = 0;
  std::int64_t lastLoud_ = -kRate;
  std::int64_t written_ = 0;
  std::vector<Note> notes_;
  Mode mode_ = Mode::answerClicks;
  double offsetMs_ = 0;
  bool countInHeard_ = false;
  int clicksHeard_ = 0;
};

class TimingCheckOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = rig::missingReason(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    // The player streams into the cable; on a busy machine the stream runs dry, every dropout
    // delays the rest of it and cuts a note into new attacks, and the loop outgrows the check's
    // 250 ms. So it runs only when asked for, on a quiet machine.
    if (qEnvironmentVariableIsEmpty("KESTRUM_RIG_LOOP")) GTEST_SKIP() << "set KESTRUM_RIG_LOOP=1 to run the streamed player";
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
    ASSERT_TRUE(player_.start());
  }
  void TearDown() override {
    player_.stop();
    app_.reset();
  }

  // What the rig and the player add, measured apart from the check: clicks sounded through the ear
  // here, and the notes that come back, on one wall clock.
  double loopMs() {
    QElapsedTimer wall;
    wall.start();
    std::vector<double> clicks, notes;
    auto screenHears = screen_->ear().onPluck;
    screen_->ear().onPluck = [&](std::optional<int>, double ageMs) { notes.push_back(wall.nsecsElapsed() / 1e6 - ageMs); };
    for (int i = 0; i < 6; ++i) {
      clicks.push_back(wall.nsecsElapsed() / 1e6);
      screen_->ear().click(false);
      rig::spin(600);
    }
    rig::spin(400);
    screen_->ear().onPluck = screenHears;
    std::vector<double> loops;
    for (double click : clicks) {
      const auto note = std::find_if(notes.begin(), notes.end(), [&](double n) { return n > click && n - click < 500; });
      if (note != notes.end()) loops.push_back(*note - click);
    }
    return loops.size() >= 4 ? median(loops) : NAN;
  }

  QTemporaryDir dir_;
  NoExclusiveAudio noExclusive_;
  MonitorControls controls_;
  GuitarMonitorChannels host_{Messenger::process(), noExclusive_, controls_};
  std::unique_ptr<KestrumApp> app_;
  PracticeScreen* screen_ = nullptr;
  ScriptedPlayer player_;
};

TEST_F(TimingCheckOnTheRig, TheStoredDelayFollowsThePlayerAndKeepsTheWarmUpOnTime) {
  const std::string route = *screen_->input()->route();
  std::optional<double> firstStored;
  for (double offsetMs : {10.0, 50.0}) {
    SCOPED_TRACE(offsetMs);
    player_.play(ScriptedPlayer::Mode::answerClicks, offsetMs);
    const double loop = loopMs();
    ASSERT_FALSE(std::isnan(loop)) << "the player did not answer the clicks (" << player_.clicksHeard() << " heard)";
    std::printf("player %.0f ms late: rig and player %.1f ms\n", offsetMs, loop);

    QTest::mouseClick(screen_->findChild<QAbstractButton*>("timing-check"), Qt::LeftButton);
    TimingCheck* check = screen_->timingCheck();
    ASSERT_TRUE(check);
    QTest::mouseClick(check->findChild<QAbstractButton*>("timing-start"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->step() == TimingCheck::Step::done; }, 10000));
    ASSERT_TRUE(check->result()) << check->status().toStdString();
    EXPECT_NEAR(*check->result(), loop, 10) << check->status().toStdString();
    QTest::mouseClick(check->findChild<QAbstractButton*>("timing-use"), Qt::LeftButton);
    const std::optional<double> stored = app_->store().inputDelayMs(route);
    ASSERT_TRUE(stored);
    if (firstStored) {
      EXPECT_NEAR(*stored - *firstStored, 40, 10) << "the check follows the player";
    }
    firstStored = stored;

    std::printf("the check stored %.1f ms\n", *stored);

    player_.play(ScriptedPlayer::Mode::followCountIn, offsetMs);
    app_->activateWindow();  // the keys are the screen's again once the dialog has gone
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    rig::spin(300);
    QTest::keyClick(screen_, Qt::Key_R);  // from the top, with the count-in
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->songRun().playing(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen_->songRun().finished(); }, 20000));
    const RunSummary summary = screen_->songRun().summary();
    EXPECT_EQ(summary, (RunSummary{7, 0, 0, 0}))
        << summary.onTime << " on time, " << summary.early << " early, " << summary.late << " late, " << summary.missed
        << " missed; mean offset " << screen_->songRun().offsetSumMs() / std::max(1, screen_->songRun().offsetCount());
    rig::spin(500);
  }
}

}  // namespace
}  // namespace kestrum
