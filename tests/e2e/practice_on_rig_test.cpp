// The real application on the private PulseAudio daemon that scripts/test starts: the guitar cable
// is a null sink whose monitor the app records, the speakers another null sink that parec records.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "app/kestrum_app.h"
#include "audio_rig.h"
#include "app/screens/instrument_chooser.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/history/progress_view.h"
#include "app/widgets/practice/run_summary_card.h"
#include "core/audio/pitch.h"
#include "core/data/demo_song.h"
#include "host/guitar_monitor_channels.h"
#include "support/pluck_synth.h"
#include "support/sampled_cases.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
// A note the instrument's warm-up never plays, heard while stopped.
int syncMidiOf(Instrument instrument) { return instrument == Instrument::bass ? 45 : 69; }
constexpr double kSyncAtS = 0.3;   // where it sounds in the played file
constexpr double kLeadMs = 1000;   // Space is pressed this long after the sync note was struck
constexpr double kDefaultDelayMs = 50;  // the shared path's default delay, which the app adds

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sync note, then the warm-up timed so that each note is struck shiftMs off its moment.
std::vector<double> performance(double shiftMs) {
  auto pluck = [](double onsetSeconds, int midi, double ringSeconds) {
    StringPluck p;
    p.onsetSeconds = onsetSeconds;
    p.midi = midi;
    p.ringSeconds = ringSeconds;
    return p;
  };
  std::vector<StringPluck> plucks = {pluck(kSyncAtS, syncMidiOf(Instrument::guitar), 0.25)};
  const double songZeroS = kSyncAtS + (kLeadMs + 2400 + kDefaultDelayMs) / 1000;
  for (const TabNote& note : warmUpFor(Instrument::guitar).notes())
    plucks.push_back(pluck(songZeroS + (note.timeMs + shiftMs) / 1000, note.midi, 0.45));
  return renderPlucks(plucks, {.sampleRate = kRate, .seconds = 9.0});
}

// The warm-up of the sound's instrument, on time, on a sampled guitar or bass.
std::vector<double> sampledPerformance(const SampledSound& sound) {
  const Instrument instrument = sound.instrument();
  std::vector<std::pair<double, int>> onsets = {{kSyncAtS, syncMidiOf(instrument)}};
  const double songZeroS = kSyncAtS + (kLeadMs + 2400 + kDefaultDelayMs) / 1000;
  for (const TabNote& note : warmUpFor(instrument).notes()) onsets.emplace_back(songZeroS + note.timeMs / 1000.0, note.midi);
  const SampledScore score = timedScore("warm-up", instrument, onsets, 0.45, 0.5, kRate);
  return renderSampled(score, sound).samples;
}

struct Burst {
  double startS;
  std::optional<double> hz;  // YIN over its first 20 ms
};

// Stretches of sound, split at gaps of 150 ms: a click cut by an output underrun stays one.
std::vector<Burst> bursts(const std::vector<double>& samples) {
  constexpr int kWindow = kRate / 50;
  std::vector<Burst> found;
  long last = -kRate;
  for (long i = 0; i < static_cast<long>(samples.size()); ++i) {
    if (std::abs(samples[static_cast<std::size_t>(i)]) < 0.01) continue;
    if (i - last > kRate * 3 / 20 && i + kWindow < static_cast<long>(samples.size())) {
      const auto period = periodIn(samples, kWindow, kRate / 200, kRate / 4000, static_cast<int>(i));
      found.push_back({static_cast<double>(i) / kRate, period ? std::optional(kRate / *period) : std::nullopt});
    }
    last = i;
  }
  return found;
}

class PracticeOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = rig::missingReason(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    app_ = std::make_unique<KestrumApp>(SettingsStore::openIn(dir_.path()));
    app_->resize(1280, 720);
    app_->show();
    app_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
  }
  void TearDown() override { app_.reset(); }

  // Chooses the instrument on the first-run chooser and waits for the cable; the practice screen.
  PracticeScreen* choose(Instrument instrument = Instrument::guitar) {
    const std::string name = "choose-" + std::string(nameOf(instrument));
    QTest::mouseClick(app_->findChild<QAbstractButton*>(QString::fromStdString(name)), Qt::LeftButton);
    auto* screen = qobject_cast<PracticeScreen*>(app_->screen());
    if (!screen || !QTest::qWaitFor([&] { return screen->input().has_value(); }, 10000)) return nullptr;
    return screen;
  }

  // Plays the take into the cable, presses Space kLeadMs after the sync note was heard (on the
  // ear's clock) and returns once the run has finished; the speakers' recording goes to `speakerTake` when given.
  void playAlong(PracticeScreen* screen, const std::vector<double>& take, std::vector<double>* speakerTake) {
    QElapsedTimer wall;
    wall.start();
    std::optional<double> syncStruckMs;
    const int syncMidi = syncMidiOf(screen->songRun().timeline().song().instrument);
    auto screenHears = screen->ear().onPluck;
    screen->ear().onPluck = [&, screenHears](const Pluck& pluck, double ageMs) {
      if (pluck.midi == syncMidi && !syncStruckMs) syncStruckMs = wall.nsecsElapsed() / 1e6 - ageMs;
      screenHears(pluck, ageMs);
    };
    // The callback above refers to this frame: put the screen's own back however this ends.
    struct Restore {
      PracticeScreen* screen;
      decltype(screenHears) hears;
      ~Restore() { screen->ear().onPluck = hears; }
    } restore{screen, screenHears};
    rig::SpeakerRecording speakers;
    ASSERT_TRUE(speakers.start());
    rig::CablePlayer guitar;
    ASSERT_TRUE(guitar.play(take, kRate));
    ASSERT_TRUE(QTest::qWaitFor([&] { return syncStruckMs.has_value(); }, 8000));
    const int pressInMs = static_cast<int>(std::lround(*syncStruckMs + kLeadMs - wall.nsecsElapsed() / 1e6));
    ASSERT_GT(pressInMs, 0);
    // The take is timed to the press, but the count-in starts once its first click can be heard, that
    // much later: the judge is told the cable is as much quicker, which puts the take on the count-in
    // as heard, as a player following it would be.
    std::optional<double> leadMs;
    QTimer::singleShot(pressInMs, Qt::PreciseTimer, screen, [screen, &leadMs] {
      QTest::keyClick(screen, Qt::Key_Space);
      leadMs = screen->songRun().leadMs();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->songRun().playing() && leadMs; }, 5000));
    const std::optional<std::string> route = screen->input()->route();
    ASSERT_TRUE(route);
    screen->session().keepDelay(*route, kDefaultDelayMs - *leadMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->songRun().finished(); }, 20000));
    ASSERT_TRUE(guitar.finish(15000));
    const std::vector<double> recorded = speakers.stop();
    if (speakerTake) *speakerTake = recorded;
  }

  // Each program of both SoundFonts plays the instrument's warm-up on time: every moment on time, and
  // no wrong note at an attack either (the string before it, or the body's thump under it).
  void expectSampledWarmUpsOnTime(Instrument instrument, const std::vector<int>& programs) {
    PracticeScreen* screen = choose(instrument);
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->input()->source, EarSource::cable) << screen->input()->label;
    ASSERT_EQ(screen->songRun().timeline().song().instrument, instrument);
    const int moments = static_cast<int>(screen->songRun().timeline().moments().size());
    for (const char* font : {"timgm6mb", "csound"}) {
      for (int program : programs) {
        const SampledSound sound{font, program};
        playAlong(screen, sampledPerformance(sound), nullptr);
        if (HasFatalFailure()) return;
        const RunSummary summary = screen->songRun().summary();
        EXPECT_EQ(summary, (RunSummary{moments, 0, 0, 0})) << sound.name() << ": " << summary.onTime << " "
                                                           << summary.early << " " << summary.late << " " << summary.missed;
        EXPECT_EQ(screen->songRun().strays(), 0) << sound.name();
      }
    }
  }

  QTemporaryDir dir_;
  NoExclusiveAudio noExclusive_;
  MonitorControls controls_;
  GuitarMonitorChannels host_{Messenger::process(), noExclusive_, controls_};
  std::unique_ptr<KestrumApp> app_;
};

TEST_F(PracticeOnTheRig, ChooseGuitarCountInAndHaveTheWarmUpJudgedAsPlayed) {
  ASSERT_TRUE(qobject_cast<InstrumentChooser*>(app_->screen()));
  PracticeScreen* screen = choose();
  ASSERT_TRUE(screen);
  app_->store().flush();
  EXPECT_EQ(readFile(app_->store().filePath()), R"({"instrument":"guitar","neck":"Ebony","inputDelaysMs":{}})");
  EXPECT_EQ(&screen->songRun().timeline().song().notes(), &warmUpFor(Instrument::guitar).notes());
  ASSERT_EQ(screen->input()->source, EarSource::cable) << screen->input()->label;
  EXPECT_EQ(screen->input()->delayMs, kDefaultDelayMs);

  struct Case {
    double shiftMs;
    RunSummary expected;
    QString adviceStart;
  };
  const Case cases[] = {{0, {7, 0, 0, 0}, "Your timing sits right on the beat."},
                        {-120, {0, 7, 0, 0}, "You tend to play about 1"}};  // 1xx ms early
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shiftMs);
    std::vector<double> speakerTake;
    playAlong(screen, performance(c.shiftMs), &speakerTake);
    if (HasFatalFailure()) return;
    EXPECT_EQ(screen->songRun().summary(), c.expected)
        << screen->songRun().summary().onTime << " " << screen->songRun().summary().early << " "
        << screen->songRun().summary().late << " " << screen->songRun().summary().missed;
    // Played on time, no note is heard that was not played.
    if (c.shiftMs == 0) {
      EXPECT_EQ(screen->songRun().strays(), 0);
    }
    auto* card = screen->findChild<RunSummaryCard*>("run-summary");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->shown());
    const QString advice = card->findChild<QLabel*>("advice")->text();
    EXPECT_TRUE(advice.startsWith(c.adviceStart)) << advice.toStdString();
    EXPECT_EQ(advice.contains("early"), c.shiftMs < 0) << advice.toStdString();

    // The count-in: four clicks a beat (600 ms) apart, the first one the high accented click.
    std::vector<Burst> clicks;
    std::string heard;
    for (const Burst& b : bursts(speakerTake)) {
      heard += std::to_string(b.startS) + " s " + std::to_string(b.hz.value_or(0)) + " Hz\n";
      if (b.hz > 900) clicks.push_back(b);
    }
    ASSERT_EQ(clicks.size(), 4u) << heard;
    EXPECT_NEAR(*clicks[0].hz, 1568, 20);
    for (int i = 1; i < 4; ++i) {
      EXPECT_NEAR(*clicks[i].hz, 1046.5, 20) << i;
      // A beat apart, give or take a frame and the output's mixing period.
      EXPECT_NEAR(clicks[i].startS - clicks[i - 1].startS, 0.6, 0.1) << i;
    }
  }

  // Both runs are remembered: all on time, then all early.
  auto* card = screen->findChild<RunSummaryCard*>("run-summary");
  EXPECT_EQ(card->findChild<QLabel*>("history-line")->text(), "Best 100 % · last time 100 %");
  QTest::mouseClick(card->findChild<QAbstractButton*>("progress"), Qt::LeftButton);
  auto* view = screen->findChild<ProgressView*>("progress-view");
  ASSERT_TRUE(view);
  const std::vector<RunPoint> runs = app_->history().progress(warmUpKey(Instrument::guitar)).runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].share, 1.0);
  EXPECT_EQ(runs[1].share, 0.0);
  EXPECT_EQ(view->shares()->lines().at(100), (std::vector<std::size_t>{0, 1}));
}

// Sampled nylon, steel, clean and distorted guitars of both SoundFonts played on time are judged
// as played, as our synthesiser is, with no wrong or extra notes.
TEST_F(PracticeOnTheRig, SampledWarmUpsPlayedOnTimeAreJudgedOnTime) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  expectSampledWarmUpsOnTime(Instrument::guitar, {24, 25, 27, 30});
}

// The same on the bass warm-up: finger and pick bass of both SoundFonts.
TEST_F(PracticeOnTheRig, SampledBassWarmUpsPlayedOnTimeAreJudgedOnTime) {
  if (const auto missing = sampledMissing()) GTEST_SKIP() << *missing;
  expectSampledWarmUpsOnTime(Instrument::bass, {33, 34});
}

}  // namespace
}  // namespace kestrum
