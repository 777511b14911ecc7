/*
 * Drives a whole PracticeScreen over a fake recorder and a fake sound engine, so that time, plucks
 * and devices come from the tests. Song time moves when a test calls onTick, whose argument is the
 * time elapsed since the ticker started, not the step since the last frame. A note is judged in
 * two steps: onPluck announces the attack, then onEvidence with the same index settles it. The
 * screen holds a song run and a lane run, of which activeRun is the one shown. Keys, clicks and
 * dialogs go through Qt's event handling, so tests that need focus show the screen first.
 */
#include "app/screens/practice_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <functional>

#include "../audio/fake_audio.h"
#include "../widgets/chords/chord_fixtures.h"
#include "../widgets/practice/fake_check_clock.h"
#include "app/theme/colors.h"
#include "app/widgets/chords/chord_panel.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "app/widgets/practice/finger_legend.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_view.h"
#include "core/data/demo_song.h"
#include "host/guitar_monitor_channels.h"
#include "platform/file_dialog.h"
#include "screen_fixture.h"

namespace kestrum {

namespace {
// What the ear reports once G3 has rung for a while.
NoteEvidence g3Rang() {
  NoteEvidence e;
  // The scores start at MIDI 40 and 49 of them cover 40 to 88. A note's score sits at its MIDI
  // number less 40, so G3, which is 55, is at index 15.
  e.lowestMidi = 40;
  e.count = 49;
  e.score[55 - 40] = 1.0f;
  e.levelDb = -30;
  e.clarity = 0.9f;
  return e;
}
}  // namespace
namespace {

using namespace std::chrono_literals;
using testing::settingsFileOf;

// The device name the fake recorder lists. The ear has to sort it as the cable source, which the
// count-in test checks, and hand it on unchanged as the input's label.
constexpr char kCable[] = "Rocksmith Guitar Adapter Mono";

// A screen whose ear hears a guitar cable through fake devices; the host has no exclusive path.
class PracticeScreenTest : public ::testing::Test {
 protected:
  // The order matters: the raw pointers are taken before the fakes are moved into the ear, and
  // prepare runs once the recorder has its device but before the screen exists, so a subclass can
  // change what the ear meets when it first opens.
  void SetUp() override {
    store_ = SettingsStore::openIn(dir_.path());
    store_->setInstrument(Instrument::guitar);
    auto recorder = std::make_unique<testing::FakeRecorder>();
    auto engine = std::make_unique<testing::FakeEngine>();
    recorder_ = recorder.get();
    engine_ = engine.get();
    recorder_->devices = {{"cable", kCable, {48000}}};
    prepare();
    screen_ = std::make_unique<PracticeScreen>(
        *store_, std::make_unique<GuitarEar>(std::move(recorder), std::move(engine), messenger_));
  }
  // Hook for subclasses, called from SetUp with recorder_ and engine_ already set and screen_
  // still null.
  virtual void prepare() {}
  // The song's run even in lane mode, where the keys steer laneRun instead.
  PracticeRun& run() { return screen_->songRun(); }

  QTemporaryDir dir_;
  std::unique_ptr<SettingsStore> store_;
  Messenger messenger_;
  NoExclusiveAudio noExclusive_;
  MonitorControls controls_;
  // Built from references to the three members above it, so it must stay declared after them.
  GuitarMonitorChannels host_{messenger_, noExclusive_, controls_};
  // Not owned: the ear inside screen_ owns both fakes, so these pointers are good only while the
  // screen lives.
  testing::FakeRecorder* recorder_ = nullptr;
  testing::FakeEngine* engine_ = nullptr;
  // Declared last so that it is destroyed first, while the store, the messenger and the host it
  // was built around still exist.
  std::unique_ptr<PracticeScreen> screen_;
};

// The second tick of 33 ms replaces the first of 16 ms rather than adding to it: the position ends
// at start + 33, not start + 49. A pause stops the ticker, and the next play must measure from
// zero again, or the first frame after it would jump.
TEST_F(PracticeScreenTest, TickerRunsOnlyWhileTheRunNeedsFramesAndCountsFromZero) {
  EXPECT_FALSE(screen_->tickerRunning());
  run().play();
  EXPECT_TRUE(screen_->tickerRunning());
  const double start = run().positionMs();
  screen_->onTick(16ms);
  screen_->onTick(33ms);
  EXPECT_DOUBLE_EQ(run().positionMs(), start + 33);
  run().pause();
  EXPECT_FALSE(screen_->tickerRunning());
  // Started again, the first frame is the ticker's own elapsed time, not the time since the stop.
  run().play();
  const double resumed = run().positionMs();
  screen_->onTick(20ms);
  EXPECT_DOUBLE_EQ(run().positionMs(), resumed + 20);
}

// Checks that a beat clicks once however many frames fall within it, that the first click has a
// sound of its own, and that the other three share one.
TEST_F(PracticeScreenTest, CountInClicksEachBeatOnceThroughTheEarAccentFirst) {
  ASSERT_TRUE(screen_->input());
  EXPECT_EQ(screen_->input()->source, EarSource::cable);
  EXPECT_TRUE(screen_->speakerOn());
  // Sounds the engine was given before play are left out of the count.
  const std::size_t before = engine_->played.size();
  run().play();  // a count-in of 2400 ms: beats of 600 ms
  PracticeScreen::Micros elapsed{0};
  // 156 frames of 16 ms reach 2496 ms, past the 2400 ms count-in. The beats at 0, 600, 1200 and
  // 1800 ms have then all had their frames, so a click played twice or a fifth one would show in
  // the count.
  for (int frame = 0; frame < 2500 / 16; ++frame) screen_->onTick(elapsed += 16ms);
  const std::vector<SoundId> clicks(engine_->played.begin() + static_cast<long>(before), engine_->played.end());
  ASSERT_EQ(clicks.size(), 4u);
  EXPECT_NE(clicks[0], clicks[1]);
  EXPECT_EQ(clicks[1], clicks[2]);
  EXPECT_EQ(clicks[2], clicks[3]);
  // The fake's sound ids run 11 ahead of the positions in its list of loaded files.
  EXPECT_EQ(engine_->loaded.at(clicks[0] - 11), "click-1568.0.wav");  // the accented click
}

// The lag taken off the playhead is the input delay plus the age of the pluck. With nothing stored
// the delay is 50 ms, so a pluck heard 8 ms ago lands at 100 - 58 = 42 ms. Once 42 ms is stored it
// lands at 100 - 50 = 50 ms.
TEST_F(PracticeScreenTest, PlucksCarryTheStoredOrDefaultDelay) {
  // The guitar warm-up opens with G3 at 0 ms; the playhead stands at 100 ms.
  auto press = [this](const char* name) { screen_->findChild<QAbstractButton*>(name)->click(); };
  struct Case {
    std::function<void()> change;
    double offsetMs;  // placed at 100 - (delay + 8 ms ago): more delay, an earlier note
  };
  // The cases build on each other and must keep their order. The delays in force are 50, 42, 44
  // after two steps up, 43 after one step down, and 42 again after the reset.
  const Case cases[] = {
      {[] {}, 42},
      {[this] { store_->setInputDelayMs(*screen_->input()->route(), 42.0); }, 50},
      // The input bar's steps reach the judge at once, and its reset goes back to the check.
      {[&] { press("delay-more"); press("delay-more"); }, 48},
      {[&] { press("delay-less"); }, 49},
      {[&] { press("delay-reset"); }, 50},
  };
  for (const Case& c : cases) {
    c.change();
    run().restart();
    // The restarted run stands 2400 ms before the first note, so 2500 ms of ticking puts the
    // playhead at 100 ms.
    screen_->onTick(2500ms);
    ASSERT_DOUBLE_EQ(run().positionMs(), 100);
    // The pluck is MIDI 55 with index 0, struck 8 ms ago. On its own it gives no mark; the
    // evidence below must carry the same index to settle it.
    screen_->onPluck(Pluck{55, 0}, 8);
    EXPECT_FALSE(run().lastMark()) << "judged once its evidence is in";
    screen_->onEvidence(Pluck{55, 0, g3Rang()});
    ASSERT_TRUE(run().lastOffsetMs());
    // The time since the frame is taken off the lag, so the pluck lands no earlier than that.
    EXPECT_GE(*run().lastOffsetMs(), c.offsetMs - 1e-9);
    // Real time passes between the tick and the pluck and moves the result later by that much, so
    // the upper bound leaves 8 ms of room. In the first case the offset may be anything from 42 up
    // to 50 ms.
    EXPECT_LT(*run().lastOffsetMs(), c.offsetMs + 8);
    run().pause();
    // Clears what this case left behind before the next one restarts the run.
    screen_->onTick(3500ms);  // the effects expire
  }
}

// Evidence is matched to its attack by the ear's index alone: however late it comes, and whichever
// other attacks were heard meanwhile (two struck together, as a strum's), evidence under another
// index judges nothing.
TEST_F(PracticeScreenTest, EvidenceJudgesTheAttackOfItsOwnIndex) {
  run().restart();
  screen_->onTick(2500ms);  // the playhead at 100 ms: G3 at 0 ms is in reach
  screen_->onPluck(Pluck{55, 4800}, 8);
  screen_->onPluck(Pluck{55, 4801}, 8);  // struck within a sample of the first
  screen_->onEvidence(Pluck{55, 4799, g3Rang()});
  EXPECT_FALSE(run().lastMark()) << "no attack of that index";
  EXPECT_TRUE(run().verdictPending());
  screen_->onEvidence(Pluck{55, 4801, g3Rang()});
  ASSERT_TRUE(run().lastMark());
  EXPECT_EQ(*run().lastMark(), ScoreMark::hit);
  EXPECT_TRUE(run().verdictPending()) << "the first attack still waits for its own";
  screen_->onEvidence(Pluck{55, 4800, g3Rang()});
  EXPECT_FALSE(run().verdictPending());
}

// The settings are read back from the ear, not from the screen, which shows that the screen passes
// them on.
TEST_F(PracticeScreenTest, SpeakerAndVolumeReachTheEar) {
  screen_->setVolume(0.4);
  screen_->setSpeakerOn(false);
  EXPECT_DOUBLE_EQ(screen_->ear().volume(), 0.4);
  EXPECT_FALSE(screen_->ear().speakerOn());
  screen_->chooseInstrument(Instrument::bass);
  EXPECT_EQ(screen_->ear().instrument(), Instrument::bass);
}

// Permission is refused before the screen is built, so the ear's very first attempt to open an
// input already fails.
class PracticeScreenWithoutPermission : public PracticeScreenTest {
  void prepare() override { recorder_->permission = false; }
};

// The failed state has to be left without building a new screen: once permission is granted, the
// look-again button opens the cable and the speaker button can be used.
TEST_F(PracticeScreenWithoutPermission, FailedInputIsShownAndLookingAgainRecovers) {
  ASSERT_TRUE(testing::showActive(*screen_));
  EXPECT_TRUE(screen_->inputFailed());
  EXPECT_FALSE(screen_->input());
  recorder_->permission = true;
  bool reopeningWhileStarting = false;
  // The reopening state is over by the time the click returns, so it is sampled from inside the
  // recorder's start. At that moment the screen must say it is reopening and no longer that the
  // input failed.
  recorder_->whileStarting = [&] { reopeningWhileStarting = screen_->reopening() && !screen_->inputFailed(); };
  QTest::mouseClick(screen_->findChild<QAbstractButton*>("look-again"), Qt::LeftButton);
  EXPECT_TRUE(reopeningWhileStarting);
  EXPECT_FALSE(screen_->reopening());
  EXPECT_FALSE(screen_->inputFailed());
  ASSERT_TRUE(screen_->input());
  EXPECT_EQ(screen_->input()->label, kCable);
  EXPECT_TRUE(screen_->findChild<QAbstractButton*>("speaker")->isEnabled());
}

// Space toggles play, R plays from the rest position, and L sets a loop over the whole 4800 ms
// song or clears it.
TEST_F(PracticeScreenTest, KeysSteerTheRun) {
  ASSERT_TRUE(testing::showActive(*screen_));
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  EXPECT_TRUE(run().playing());
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  EXPECT_FALSE(run().playing());
  QTest::keyClick(screen_.get(), Qt::Key_R);
  EXPECT_TRUE(run().playing());
  EXPECT_EQ(run().positionMs(), run().restMs());
  QTest::keyClick(screen_.get(), Qt::Key_L);
  EXPECT_EQ(run().loop(), (LoopRange{0, 4800}));
  QTest::keyClick(screen_.get(), Qt::Key_L);
  EXPECT_EQ(run().loop(), std::nullopt);

  struct SpeedKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    double speed;
  };
  // Each row gives the speed after its key, counted on from the row before: 1.0 falls to 0.95 and
  // 0.9, then climbs back. Equal counts as plus because the two share a key on many layouts. The
  // last row holds Control, which must leave the speed at 1.0.
  const SpeedKey speedKeys[] = {{Qt::Key_Minus, Qt::NoModifier, 0.95}, {Qt::Key_Minus, Qt::KeypadModifier, 0.9},
                                {Qt::Key_Equal, Qt::NoModifier, 0.95}, {Qt::Key_Plus, Qt::ShiftModifier, 1.0},
                                {Qt::Key_Minus, Qt::NoModifier, 0.95}, {Qt::Key_Plus, Qt::KeypadModifier, 1.0},
                                {Qt::Key_Minus, Qt::ControlModifier, 1.0}};
  for (const auto& k : speedKeys) {
    QTest::keyClick(screen_.get(), k.key, k.modifiers);
    EXPECT_DOUBLE_EQ(run().speed(), k.speed) << k.key << " " << k.modifiers;
  }
}

TEST_F(PracticeScreenTest, F11TurnsFullScreenOnAndOff) {
  ASSERT_TRUE(testing::showActive(*screen_));
  for (const bool full : {true, false}) {
    QTest::keyClick(screen_.get(), Qt::Key_F11);
    // The state is read from the top-level window, since full screen belongs to the window and not
    // to a child widget.
    EXPECT_EQ(screen_->window()->windowState().testFlag(Qt::WindowFullScreen), full);
  }
}

// A clicked button may hold the focus and take Space as a press of its own. Space must still
// toggle the run, and exactly once, since two toggles would cancel out.
TEST_F(PracticeScreenTest, SpaceTogglesOnceAfterAControlWasClicked) {
  ASSERT_TRUE(testing::showActive(*screen_));
  for (const char* name : {"loop", "neck-rosewood", "instrument-guitar"}) {
    auto* control = screen_->findChild<QWidget*>(name);
    QTest::mouseClick(control, Qt::LeftButton);
    const bool before = run().playing();
    QWidget* focused = QApplication::focusWidget();
    // The key goes where a real one would, to the focused widget, and to the screen if nothing has
    // the focus.
    QTest::keyClick(focused ? focused : screen_.get(), Qt::Key_Space);
    // Compared with the state just before, because each round leaves the run the other way round
    // for the next.
    EXPECT_NE(run().playing(), before) << name;
  }
}

// With no notes there is nothing to play or loop, so Space, R and L must do nothing, while the
// speed belongs to the run and can still be set.
TEST_F(PracticeScreenTest, SongWithoutNotesCannotPlayButSpeedKeysStillWork) {
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->showSong(TabSong("Silence", 90, std::vector<TabNote>{}, Instrument::guitar));
  EXPECT_FALSE(screen_->canPlay());
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_R, Qt::Key_L}) QTest::keyClick(screen_.get(), key);
  EXPECT_FALSE(run().playing());
  EXPECT_EQ(run().loop(), std::nullopt);
  QTest::keyClick(screen_.get(), Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(run().speed(), 0.95);
  // The dock offers nothing that would start playing, but the speed still steps.
  for (const char* name : {"restart", "play", "loop", "position"})
    EXPECT_FALSE(screen_->findChild<QWidget*>(name)->isEnabled()) << name;
  EXPECT_TRUE(screen_->findChild<QWidget*>("speed")->isEnabled());
}

// Bars count from zero and the end bar is included: bars 1 to 2 of 2400 ms each give 2400 to 7200,
// and bar 1 alone gives 2400 to 4800. A change of instrument loads another song, so the old bar
// numbers must not survive it.
TEST_F(PracticeScreenTest, LoopBarsFollowTheDockAndResetWithTheInstrument) {
  screen_->chooseInstrument(Instrument::bass);  // three bars of 2400 ms
  screen_->toggleLoop();
  screen_->setLoopBars(1, 2);
  EXPECT_EQ(run().loop(), (LoopRange{2400, 7200}));
  screen_->setLoopBars(1, 1);
  EXPECT_EQ(run().loop(), (LoopRange{2400, 4800}));

  screen_->chooseInstrument(Instrument::guitar);
  EXPECT_EQ(run().timeline().song().instrument, Instrument::guitar);
  EXPECT_EQ(screen_->loopStartBar(), 0);
  EXPECT_EQ(screen_->loopEndBar(), std::nullopt);
  EXPECT_EQ(run().loop(), std::nullopt);
  // The whole settings text is compared, so a loop written to the settings would fail here too.
  EXPECT_EQ(settingsFileOf(*store_), R"({"instrument":"guitar","neck":"Ebony","inputDelaysMs":{}})");
}

TEST_F(PracticeScreenTest, InstrumentSwitchReplacesTheSongWithTheWarmUp) {
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->showSong(TabSong("Opened", 90, warmUpFor(Instrument::guitar).noteList, Instrument::guitar));
  screen_->setLoopBars(1, 1);
  QTest::mouseClick(screen_->findChild<QAbstractButton*>("instrument-bass"), Qt::LeftButton);
  // The addresses are compared, not the contents: the run has to use the warm-up's own note list,
  // and an equal copy would fail.
  EXPECT_EQ(&run().timeline().song().notes(), &warmUpFor(Instrument::bass).notes());
  EXPECT_EQ(screen_->loopEndBar(), std::nullopt);
  EXPECT_EQ(screen_->findChild<QLabel*>("song-detail")->text(), "100 bpm · Bass");
  EXPECT_EQ(store_->instrument(), Instrument::bass);
}

// Reads the pixels along the middle row of the legend. Only exact finger colours count, so blended
// edge pixels and the background are passed over, and a run of one colour is kept as a single
// entry.
TEST_F(PracticeScreenTest, FingerLegendShowsTheFingerColoursInOrder) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* legend = screen_->findChild<FingerLegend*>("finger-legend");
  const QImage image = legend->grab().toImage();
  std::vector<QRgb> dots;
  for (int x = 0; x < image.width(); ++x) {
    const QRgb pixel = image.pixel(x, image.height() / 2);
    if (std::find(fingerColors.begin(), fingerColors.end(), pixel) != fingerColors.end() &&
        (dots.empty() || dots.back() != pixel))
      dots.push_back(pixel);
  }
  EXPECT_EQ(dots, std::vector<QRgb>(fingerColors.begin(), fingerColors.end()));
}

// A title of 200 letters cannot fit, so the label must cut it, end it with an ellipsis (U+2026)
// and stay within its own width. The width is read after the screen is shown, when the layout has
// settled.
TEST_F(PracticeScreenTest, HeadingShowsTheSong) {
  screen_->showSong(TabSong(std::string(200, 'x'), 72, warmUpFor(Instrument::bass).noteList, Instrument::bass));
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* title = screen_->findChild<QLabel*>("song-title");
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
  EXPECT_EQ(screen_->findChild<QLabel*>("song-detail")->text(), "72 bpm · Bass");
}

// The heading gives the song's tempo times the speed, rounded: 75 bpm at 0.85 is 63.75, shown as
// 64. The tooltip gives the full tempo, and is empty at full speed, where it would only repeat the
// heading.
TEST_F(PracticeScreenTest, HeadingTellsTheTempoAtTheSpeedPlayed) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* detail = screen_->findChild<QLabel*>("song-detail");
  struct Case {
    int bpm;
    double speed;
    QString text;
    QString tip;
  };
  const Case cases[] = {{100, 1.0, "100 bpm · Guitar", ""},
                        {100, 0.5, "50 bpm · Guitar", "100 bpm at full speed"},
                        {120, 0.55, "66 bpm · Guitar", "120 bpm at full speed"},
                        {75, 0.85, "64 bpm · Guitar", "75 bpm at full speed"}};
  for (const Case& c : cases) {
    screen_->showSong(TabSong("Tempo", c.bpm, warmUpFor(Instrument::guitar).noteList, Instrument::guitar));
    run().setSpeed(c.speed);
    EXPECT_EQ(detail->text(), c.text) << c.bpm << " at " << c.speed;
    EXPECT_EQ(detail->toolTip(), c.tip) << c.bpm << " at " << c.speed;
  }
  // The speed keys move it too; the chord lane tells its own tempo at its own speed.
  QTest::keyClick(screen_.get(), Qt::Key_Minus);
  // The last case left 75 bpm at 0.85; one step down to 0.8 makes 60.
  EXPECT_EQ(detail->text(), "60 bpm · Guitar");
  screen_->setChords(true);
  const int laneBpm = screen_->activeRun().timeline().song().bpm;
  EXPECT_EQ(detail->text(), QString::number(laneBpm) + " bpm · Guitar");
  QTest::keyClick(screen_.get(), Qt::Key_Minus);
  EXPECT_EQ(detail->text(), QString::number(std::lround(laneBpm * 0.95)) + " bpm · Guitar");
  screen_->setChords(false);
  EXPECT_EQ(detail->text(), "60 bpm · Guitar") << "the song kept its speed";
}

// The switch writes the setting, shows itself checked and turns gold. The trainer's step is
// reported to the session directly, so no clean passes have to be played.
TEST_F(PracticeScreenTest, TheTrainerSwitchTurnsTheSpeedTrainerOnAndItsStepsAreTold) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* trainer = screen_->findChild<QPushButton*>("speed-trainer");
  ASSERT_TRUE(trainer);
  EXPECT_TRUE(trainer->toolTip().startsWith("Speed trainer: while looping, 5 % faster after 3 clean passes"));
  // Taken before the click, to show that the gold comes from switching on. The point lies 3 pixels
  // below the top edge, at half the width.
  const QColor offFill = trainer->grab().toImage().pixelColor(trainer->width() / 2, 3);
  QTest::mouseClick(trainer, Qt::LeftButton);
  EXPECT_TRUE(store_->speedTrainer());
  EXPECT_TRUE(trainer->isChecked());
  EXPECT_EQ(trainer->grab().toImage().pixelColor(trainer->width() / 2, 3), colors::qcolor(colors::kAccent)) << "gold while on";
  EXPECT_NE(offFill, colors::qcolor(colors::kAccent));
  // A step the trainer takes shows in the dock's speed and is told.
  screen_->session().onTrainedSpeed(0.7, 0.75);
  auto* snack = screen_->findChild<QLabel*>("snack-bar");
  ASSERT_TRUE(snack && snack->isVisible());
  EXPECT_EQ(snack->text(), "Speed up to 75 %: 3 clean passes in a row.");
  QTest::mouseClick(trainer, Qt::LeftButton);
  EXPECT_FALSE(store_->speedTrainer());
}

// One click must reach four places: the settings file, the checked state of both buttons, the
// theme of the stage and the outline.
TEST_F(PracticeScreenTest, NeckPickerStoresTheWoodAndMarksIt) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* maple = screen_->findChild<QAbstractButton*>("neck-maple");
  auto* ebony = screen_->findChild<QAbstractButton*>("neck-ebony");
  EXPECT_TRUE(ebony->isChecked());
  QTest::mouseClick(maple, Qt::LeftButton);
  EXPECT_EQ(settingsFileOf(*store_), R"({"instrument":"guitar","neck":"Maple","inputDelaysMs":{}})");
  EXPECT_TRUE(maple->isChecked());
  EXPECT_FALSE(ebony->isChecked());
  EXPECT_EQ(screen_->findChild<StageView*>("staff")->theme().name, "Maple");
  // The stored wood wears the gold outline; the others have none.
  const QImage marked = maple->grab().toImage();
  const QImage plain = ebony->grab().toImage();
  // The outline is read from the middle of the top pixel row. Both sides go through rgb so that
  // plain colour values are compared.
  EXPECT_EQ(marked.pixelColor(marked.width() / 2, 0).rgb(), QColor::fromRgba(0xFFE4B15A).rgb());
  EXPECT_NE(plain.pixelColor(plain.width() / 2, 0).rgb(), QColor::fromRgba(0xFFE4B15A).rgb());
}

// Answers the open dialog later with a fixed path, or with none, as a dialog opened in `folder`
// would: a chosen file's folder is the dialog's folder from then on.
class AnsweringFileDialog : public FileDialog {
 public:
  explicit AnsweringFileDialog(std::optional<QString> answer) : answer_(std::move(answer)) {}
  void openFile(QWidget*, const QString&, const QString&, const QStringList&,
                std::function<void(std::optional<QString>)> done) override {
    // Noted before setFolder below changes it, so that a test can see where the dialog started.
    openedIn = folder();
    if (answer_) setFolder(QFileInfo(*answer_).absolutePath());
    // The answer waits for the next turn of the event loop, which lets a test look at the screen
    // while the file is still opening. Both values are captured by copy, so the callback does not
    // need the dialog to be alive.
    QTimer::singleShot(0, [answer = answer_, done] { done(answer); });
  }
  // The folder in force at the last call of openFile.
  QString openedIn;

 private:
  std::optional<QString> answer_;
};

// The cases run as a chain, each starting in the folder the one before it kept. A file that fails
// to open still moves the folder, a cancel does not, and the last pick moves it from "tabs" to
// "b".
TEST_F(PracticeScreenTest, OpenStartsInTheFolderLastPickedFromAndKeepsItAcrossStarts) {
  ASSERT_TRUE(testing::showActive(*screen_));
  struct Case {
    std::optional<QString> answer;
    QString startsIn;
    QString keeps;
  };
  const QString tabs = dir_.filePath("tabs");
  const Case cases[] = {
      {tabs + "/riff.gp5", QString(), tabs},     // even a file that cannot be read
      {std::nullopt, tabs, tabs},                // a cancel keeps it
      {dir_.filePath("b/solo.gp"), tabs, dir_.filePath("b")},
  };
  for (const Case& c : cases) {
    auto files = std::make_unique<AnsweringFileDialog>(c.answer);
    // The screen takes the dialog over, so this pointer may be used only until the next
    // setFileDialog.
    AnsweringFileDialog* asked = files.get();
    screen_->setFileDialog(std::move(files));
    screen_->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->opening(); }, 5000));
    EXPECT_EQ(asked->openedIn, c.startsIn);
    EXPECT_EQ(store_->openFolder(), c.keeps);
  }
  EXPECT_TRUE(settingsFileOf(*store_).contains(R"("openFolder":")" + dir_.filePath("b").toUtf8() + '"'));
  // A second store opened on the same directory stands for the next start of the program.
  EXPECT_EQ(SettingsStore::openIn(dir_.path())->openFolder(), dir_.filePath("b"));
}

// Follows one failed open from the click to the message, then a cancelled one. While a file is
// opening, play is blocked but the speed keys are not; after the failure the song that was there
// before is still loaded.
TEST_F(PracticeScreenTest, OpeningBlocksPlayUntilTheFlowEndsAndShowsItsFailure) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* open = screen_->findChild<QAbstractButton*>("open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->text(), "Open");

  screen_->setFileDialog(std::make_unique<AnsweringFileDialog>(dir_.path() + "/missing.gp5"));
  open->click();
  // Opening holds from the click itself, before the dialog has answered.
  EXPECT_TRUE(screen_->opening());
  EXPECT_EQ(open->text(), "Opening…");
  EXPECT_FALSE(open->isEnabled());
  EXPECT_FALSE(screen_->canPlay());
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  EXPECT_FALSE(run().playing()) << "Space waits for the file";
  QTest::keyClick(screen_.get(), Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(run().speed(), 0.95) << "the speed keys still work";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->opening(); }, 5000));
  EXPECT_EQ(open->text(), "Open");
  EXPECT_TRUE(open->isEnabled());
  auto* snack = screen_->findChild<QLabel*>("snack-bar");
  ASSERT_TRUE(snack);
  EXPECT_TRUE(snack->isVisible());
  EXPECT_EQ(snack->text(), "That file is no longer there.");
  EXPECT_EQ(run().timeline().song().title, "Warm-up");

  screen_->setFileDialog(std::make_unique<AnsweringFileDialog>(std::nullopt));
  open->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->opening(); }, 5000));
  EXPECT_TRUE(screen_->canPlay()) << "a cancelled dialog changes nothing";
}

// The timing check with frames the test gives.
class PracticeScreenTimingTest : public PracticeScreenTest {
 protected:
  // The screen must exist before it can be given clocks, so the base SetUp goes first. Each clock
  // the screen asks for shares clock_'s state, so a test can move a check's time from outside.
  void SetUp() override {
    PracticeScreenTest::SetUp();
    screen_->setCheckClocks([clock = clock_] { return std::make_unique<testing::FakeCheckClock>(clock); });
  }
  // Opens the check with the input bar's button and plays along 42 ms behind each click.
  TimingCheck* measure42() {
    QTest::mouseClick(screen_->findChild<QAbstractButton*>("timing-check"), Qt::LeftButton);
    TimingCheck* check = screen_->timingCheck();
    if (!check) return nullptr;
    check->start();
    testing::playAlong(*clock_, screen_->ear(), testing::strokesOnClicks(42), 7000);
    return check;
  }
  // Switches the input through reopenInput, so the screen follows the change as it does for its
  // own reopening, and Done is passed on to the ear to be called when the choice is finished.
  void pick(EarSource source) {
    screen_->reopenInput([source](GuitarEar& ear, GuitarEar::Done done) { ear.choose(source, std::move(done)); });
  }
  std::shared_ptr<testing::FakeCheckClock::State> clock_ = std::make_shared<testing::FakeCheckClock::State>();
};

// A delay belongs to the device it was measured on. The input is changed to the microphone between
// measuring and accepting, and the 42 ms must still go to the cable's route and leave the
// microphone's without a value.
TEST_F(PracticeScreenTimingTest, UseItStoresTheDelayUnderTheRouteTheCheckBeganOnAndJudgesWithIt) {
  ASSERT_TRUE(testing::showActive(*screen_));
  recorder_->devices.push_back({"mic", "Room Microphone", {48000}});
  // Copied, because the input it is read from is replaced further down.
  const std::string cableRoute = *screen_->input()->route();
  run().play();
  TimingCheck* check = measure42();
  ASSERT_TRUE(check);
  EXPECT_FALSE(run().playing()) << "the check pauses the run";
  ASSERT_EQ(check->result(), 42.0);

  pick(EarSource::mic);  // the input changes before the player accepts
  ASSERT_NE(*screen_->input()->route(), cableRoute);
  QTest::mouseClick(check->findChild<QAbstractButton*>("timing-use"), Qt::LeftButton);
  EXPECT_EQ(store_->inputDelayMs(cableRoute), 42.0);
  EXPECT_EQ(store_->inputDelayMs(*screen_->input()->route()), std::nullopt);

  pick(EarSource::cable);
  EXPECT_EQ(screen_->findChild<QPushButton*>("timing-check")->text(), "Timing 42 ms");
  // Plucks reach the run again, 42 ms later than heard.
  run().restart();
  screen_->onTick(2500ms);
  // Given to the ear rather than to the screen's own handlers, so this also tests the way from the
  // ear to the run. The lag is 42 + 8 = 50 ms, which puts the pluck between 50 and 58 ms with the
  // playhead at 100.
  screen_->ear().onPluck(Pluck{55, 0}, 8);
  screen_->ear().onEvidence(Pluck{55, 0, g3Rang()}, 8);
  ASSERT_TRUE(run().lastOffsetMs());
  EXPECT_GE(*run().lastOffsetMs(), 100 - 50 - 1e-9);
  EXPECT_LT(*run().lastOffsetMs(), 100 - 50 + 8);
}

// Checks that Space sent to either the dialog or the screen behind it starts nothing and leaves
// the finished check on its result. Escape then closes the check, and the settings must be the
// same byte for byte.
TEST_F(PracticeScreenTimingTest, CancelStoresNothingAndKeysStayWithTheDialog) {
  ASSERT_TRUE(testing::showActive(*screen_));
  const QByteArray before = settingsFileOf(*store_);
  TimingCheck* check = measure42();
  ASSERT_TRUE(check);
  for (QWidget* target : {static_cast<QWidget*>(check), static_cast<QWidget*>(screen_.get())}) {
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_FALSE(run().playing()) << "Space does not start the song behind the dialog";
    EXPECT_EQ(check->step(), TimingCheck::Step::done);
  }
  QTest::keyClick(check, Qt::Key_Escape);
  // Holds whether the screen drops the closed check or only hides it.
  EXPECT_FALSE(screen_->timingCheck() && screen_->timingCheck()->isVisible());
  EXPECT_EQ(store_->inputDelayMs(*screen_->input()->route()), std::nullopt);
  EXPECT_EQ(settingsFileOf(*store_), before);
}

// Both calls must do nothing when no input is open: there is no route to store a delay under and
// nothing to listen to.
TEST_F(PracticeScreenWithoutPermission, TimingCheckAndTunerNeedAnInput) {
  screen_->checkTiming();
  EXPECT_FALSE(screen_->timingCheck());
  screen_->openTuner();
  EXPECT_FALSE(screen_->tuner());
}

// Each case presses a key and then asks whether it took effect, and the order matters. C and M
// undo themselves, three presses of N go from Ebony through Rosewood and Maple back to Ebony, and
// T leaves the tuner open so that the next case can show Ctrl+O blocked behind it.
TEST_F(PracticeScreenTest, ButtonKeysPressTheirButtonsAndTheTooltipsNameThem) {
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->setFileDialog(std::make_unique<AnsweringFileDialog>(std::nullopt));
  struct Case {
    QKeySequence key;
    std::function<bool()> done;
    const char* what;
  };
  const Case cases[] = {
      {QKeySequence(Qt::Key_C), [this] { return screen_->laneMode(); }, "Chords"},
      {QKeySequence(Qt::Key_C), [this] { return !screen_->laneMode(); }, "back to the song"},
      {QKeySequence(Qt::Key_M), [this] { return store_->band().metronome; }, "metronome on"},
      {QKeySequence(Qt::Key_M), [this] { return !store_->band().metronome; }, "metronome off"},
      {QKeySequence(Qt::Key_N), [this] { return store_->neck().name == "Rosewood"; }, "the next wood"},
      {QKeySequence(Qt::Key_N), [this] { return store_->neck().name == "Maple"; }, "and the next"},
      {QKeySequence(Qt::Key_N), [this] {
         return store_->neck().name == "Ebony" && screen_->findChild<QAbstractButton*>("neck-ebony")->isChecked() &&
                screen_->findChild<StageView*>("staff")->theme().name == "Ebony";
       }, "round to the first, marked and on the stage"},
      {QKeySequence(Qt::Key_T), [this] { return screen_->tuner() && screen_->tuner()->isVisible(); }, "Tune"},
      {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { return !screen_->opening(); }, "no Open behind the tuner"},
  };
  for (const Case& c : cases) {
    QTest::keySequence(screen_.get(), c.key);
    EXPECT_TRUE(c.done()) << c.what;
  }
  screen_->tuner()->close();
  QTest::keySequence(screen_.get(), QKeySequence(Qt::CTRL | Qt::Key_O));
  // Seen at once, as the dialog's answer comes only with the next turn of the event loop.
  EXPECT_TRUE(screen_->opening());

  const std::pair<const char*, const char*> tips[] = {
      {"open", "(Ctrl+O)"}, {"chords", "(C)"}, {"song", "(C)"}, {"songs", "(S)"},
      {"tuner", "(T)"},     {"metronome", "(M)"}, {"play", "(Space)"}, {"loop", "(L)"},
      {"neck-maple", "(N)"}};
  for (const auto& [name, key] : tips)
    EXPECT_TRUE(screen_->findChild<QWidget*>(name)->toolTip().endsWith(key)) << name;
}

// Walks the focus chain with real Tab presses and keeps a picture of each control while it has the
// focus. The pictures are later compared with the same controls unfocused, so a control that draws
// no focus mark fails.
TEST_F(PracticeScreenTest, TabWalksTheControlsInReadingOrderAndEachShowsItsFocus) {
  ASSERT_TRUE(testing::showActive(*screen_));
  std::vector<QWidget*> walked;
  std::vector<QImage> focused;
  for (int i = 0; i < 80; ++i) {
    QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : screen_.get();
    QTest::keyClick(from, Qt::Key_Tab);
    QWidget* to = QApplication::focusWidget();
    // The walk ends when the focus is lost, returns to the screen or meets a control again; the
    // limit of 80 only guards against a chain that never does.
    if (!to || to == screen_.get() || std::find(walked.begin(), walked.end(), to) != walked.end()) break;
    walked.push_back(to);
    focused.push_back(to->grab().toImage());
  }
  // The place of a control in the walk, or -1 if Tab never reached it.
  const auto at = [&](const char* name) {
    const auto it = std::find_if(walked.begin(), walked.end(), [&](QWidget* w) { return w->objectName() == name; });
    return it == walked.end() ? -1 : static_cast<int>(it - walked.begin());
  };
  const char* order[] = {"instrument-bass", "open",     "chords",   "restart",    "play",
                         "loop",            "band-mix", "metronome", "position", "input-cable",
                         "tuner",           "volume",   "speaker",   "neck-ebony", "neck-maple"};
  int last = -1;
  for (const char* name : order) {
    EXPECT_GT(at(name), last) << name << " comes after the control before it";
    // The highest place so far is kept, so one missing control, at -1, fails by itself and does
    // not let a later one pass too easily. Other controls may lie between those listed.
    last = std::max(last, at(name));
  }
  EXPECT_EQ(at("instrument-guitar"), -1) << "the instrument shown is no choice";

  // Takes the focus off the controls, so that each is now drawn without it.
  screen_->setFocus();
  for (std::size_t i = 0; i < walked.size(); ++i)
    EXPECT_NE(walked[i]->grab().toImage(), focused[i]) << walked[i]->objectName().toStdString() << " shows no focus";

  // Space stays the play key on a focused button; Return presses the button.
  walked[static_cast<std::size_t>(at("open"))]->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(run().playing());
  EXPECT_FALSE(screen_->opening());
  walked[static_cast<std::size_t>(at("loop"))]->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(run().loop());
}

// Right goes to the start of the next bar and stays at 4800, the start of the last one; Left goes
// back as far as 0. The first press comes during the count-in and still lands on the second bar,
// at 2400.
TEST_F(PracticeScreenTest, ArrowsStepABarAndStopAtTheSongsEnds) {
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->chooseInstrument(Instrument::bass);  // three bars of 2400 ms
  // From the count-in before the first bar, as from inside it.
  const std::pair<Qt::Key, double> steps[] = {
      {Qt::Key_Right, 2400}, {Qt::Key_Right, 4800}, {Qt::Key_Right, 4800}, {Qt::Key_Left, 2400}, {Qt::Key_Left, 0}};
  for (const auto& [key, to] : steps) {
    QTest::keyClick(screen_.get(), key);
    EXPECT_DOUBLE_EQ(run().positionMs(), to) << key;
  }
  screen_->setChords(true);  // an empty lane cannot play: nothing moves
  QTest::keyClick(screen_.get(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(screen_->laneRun().positionMs(), screen_->laneRun().restMs());
}

// Space is sent both to the tuner and to the screen behind it, since neither may start the song
// while the tuner is open. The new reference is stored on the press itself, before Done is
// clicked.
TEST_F(PracticeScreenTest, TunerPausesTheRunHasTheKeysAndStoresTheReference) {
  ASSERT_TRUE(testing::showActive(*screen_));
  run().play();
  QTest::mouseClick(screen_->findChild<QAbstractButton*>("tuner"), Qt::LeftButton);
  TunerPanel* tuner = screen_->tuner();
  ASSERT_TRUE(tuner);
  EXPECT_FALSE(run().playing());
  for (QWidget* target : {static_cast<QWidget*>(tuner), static_cast<QWidget*>(screen_.get())}) {
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_FALSE(run().playing()) << "Space does not start the song behind the tuner";
  }
  QTest::mouseClick(tuner->findChild<QAbstractButton*>("tuner-a4-down"), Qt::LeftButton);
  EXPECT_EQ(store_->tunerA4Hz(), 439);
  QTest::mouseClick(tuner->findChild<QAbstractButton*>("tuner-done"), Qt::LeftButton);
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  EXPECT_TRUE(run().playing()) << "the keys are the screen's again";
}

// The question depends on the tuning last dealt with, not on whether a song is in standard tuning.
// Drop D asks, the same again does not, and going back to standard asks once more.
TEST_F(PracticeScreenTest, ASongInAnotherTuningAsksOnceToTuneAndTheTunerTakesItsStrings) {
  ASSERT_TRUE(testing::showActive(*screen_));
  TabSong dropD = warmUpFor(Instrument::guitar);
  // MIDI notes from the highest string to the lowest. Only the last differs from standard tuning:
  // 38, a D, in place of the low E at 40.
  dropD.tuning = {64, 59, 55, 50, 45, 38};
  dropD.capo = 2;
  const OpenedFile file{QStringLiteral("drop.gp"), {}, 0, "Guitar"};
  screen_->showSong(dropD, file);
  EXPECT_EQ(screen_->findChild<QLabel*>("song-detail")->text(),
            QString::number(dropD.bpm) + " bpm · Guitar · Drop D · Capo 2");
  TuningPrompt* prompt = screen_->tuningPrompt();
  ASSERT_TRUE(prompt && prompt->isVisible());
  EXPECT_EQ(prompt->findChild<QLabel*>("tuning-question")->text(), "This song is in Drop D. Tune now?");
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  EXPECT_FALSE(run().playing()) << "the question has the keys";
  QTest::mouseClick(prompt->findChild<QAbstractButton*>("tuning-tune"), Qt::LeftButton);
  // Lets the work queued by the click run before the tuner is looked for.
  QCoreApplication::processEvents();
  ASSERT_TRUE(screen_->tuner());
  EXPECT_EQ(screen_->tuner()->openStrings(), dropD.tuning);
  QTest::mouseClick(screen_->tuner()->findChild<QAbstractButton*>("tuner-done"), Qt::LeftButton);
  QCoreApplication::processEvents();

  // Once: the same tuning again asks nothing; standard after it asks again, and "Not now" tunes nothing.
  screen_->showSong(dropD, file);
  EXPECT_FALSE(screen_->tuningPrompt() && screen_->tuningPrompt()->isVisible());
  screen_->showSong(warmUpFor(Instrument::guitar), file);
  prompt = screen_->tuningPrompt();
  ASSERT_TRUE(prompt && prompt->isVisible());
  EXPECT_EQ(prompt->findChild<QLabel*>("tuning-question")->text(), "This song is in Standard. Tune now?");
  QTest::mouseClick(prompt->findChild<QAbstractButton*>("tuning-later"), Qt::LeftButton);
  QCoreApplication::processEvents();
  // Also shows that the first tuner is gone after Done, since any tuner left over would be found
  // here.
  EXPECT_FALSE(screen_->tuner());
  // Standard tuning without a capo adds nothing to the heading. The bpm is the same because dropD
  // began as a copy of this warm-up.
  EXPECT_EQ(screen_->findChild<QLabel*>("song-detail")->text(),
            QString::number(dropD.bpm) + " bpm · Guitar");
}

// The screen is not shown in this test, so isVisible would be false for every widget; isHidden
// tells what the screen itself has hidden.
TEST_F(PracticeScreenTest, ChordsButtonOnGuitarOnlyAndLaneModeFollowsTheLaneRun) {
  auto* chords = screen_->findChild<QAbstractButton*>("chords");
  auto* song = screen_->findChild<QAbstractButton*>("song");
  auto* panel = screen_->findChild<ChordPanel*>("chord-panel");
  ASSERT_TRUE(chords && song && panel);
  EXPECT_FALSE(chords->isHidden());
  EXPECT_TRUE(song->isHidden());
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(chords->property("kind").toString(), "outlined");

  chords->click();
  EXPECT_TRUE(screen_->laneMode());
  EXPECT_EQ(&screen_->activeRun(), &screen_->laneRun());
  EXPECT_EQ(chords->property("kind").toString(), "filled");
  EXPECT_FALSE(song->isHidden());
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(screen_->findChild<QLabel*>("song-detail")->text(), "60 bpm · Guitar");
  EXPECT_FALSE(screen_->canPlay()) << "an empty lane has nothing to play";
  EXPECT_FALSE(screen_->findChild<QWidget*>("play")->isEnabled());
  EXPECT_EQ(panel->palette()->cards().size(), 9u) << "the open chords first";

  // The second argument is the gap in the lane where the card goes, so C is placed first and G
  // after it.
  screen_->acceptLane(testing::cardDrag("C"), 0);
  screen_->acceptLane(testing::cardDrag("G"), 1);
  EXPECT_EQ(screen_->laneRun().timeline().song().title, "C · G");
  EXPECT_EQ(screen_->findChild<QLabel*>("song-title")->toolTip(), "C · G");
  EXPECT_TRUE(screen_->canPlay());
  EXPECT_EQ(panel->laneBar()->chips().size(), 2u);

  // Bass has no chords: the switch leaves lane mode and hides the button.
  screen_->chooseInstrument(Instrument::bass);
  EXPECT_FALSE(screen_->laneMode());
  EXPECT_TRUE(chords->isHidden());
  EXPECT_TRUE(song->isHidden());
  EXPECT_TRUE(panel->isHidden());
  screen_->chooseInstrument(Instrument::guitar);
  EXPECT_FALSE(chords->isHidden());
}

// Switching pauses the run being left and stops the ticker, but moves neither run. When the lane
// starts, its 500 ms tick adds 500 ms to the lane and nothing to the song, which stays where its
// 3000 ms tick left it.
TEST_F(PracticeScreenTest, EachRunKeepsItsPlaceWhileTheOtherPlays) {
  ASSERT_TRUE(testing::showActive(*screen_));
  run().play();
  screen_->onTick(3000ms);
  const double songAt = run().positionMs();
  screen_->setChords(true);
  EXPECT_FALSE(run().playing());
  EXPECT_FALSE(screen_->tickerRunning());
  screen_->acceptLane(testing::cardDrag("Am"), 0);
  QTest::keyClick(screen_.get(), Qt::Key_Space);
  ASSERT_TRUE(screen_->laneRun().playing());
  EXPECT_TRUE(screen_->tickerRunning());
  const double laneFrom = screen_->laneRun().positionMs();
  screen_->onTick(500ms);  // the ticker counts from zero again
  EXPECT_DOUBLE_EQ(screen_->laneRun().positionMs(), laneFrom + 500);
  EXPECT_DOUBLE_EQ(run().positionMs(), songAt);

  screen_->findChild<QAbstractButton*>("song")->click();
  EXPECT_FALSE(screen_->laneMode());
  EXPECT_FALSE(screen_->laneRun().playing());
  EXPECT_DOUBLE_EQ(screen_->laneRun().positionMs(), laneFrom + 500);
  EXPECT_DOUBLE_EQ(run().positionMs(), songAt);
  EXPECT_EQ(screen_->findChild<QLabel*>("song-title")->toolTip(), "Warm-up");
}

// Return on a focused card adds its chord at the end of the lane, so the lane can be built without
// dragging.
TEST_F(PracticeScreenTest, TheKeyboardBuildsTheLane) {
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->setChords(true);
  for (const char* name : {"G", "C"}) {
    auto* card = screen_->findChild<ChordBlockCard*>(QStringLiteral("chord-block-open-") + name);
    ASSERT_TRUE(card) << name;
    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  EXPECT_EQ(testing::namesIn(screen_->lane()), (std::vector<std::string>{"G", "C"}));
  EXPECT_EQ(screen_->laneRun().timeline().song().title, "G · C");
  // The arrows move between the cards.
  auto* cards = screen_->findChild<ChordPalette*>("chord-palette");
  ASSERT_TRUE(cards);
  cards->cards()[0]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), cards->cards()[1]);
  // The arrows on a focused handle stretch its chord rather than step the run a bar.
  auto* handle = screen_->findChild<QWidget*>("lane-handle-1");
  ASSERT_TRUE(handle);
  handle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  // One press makes the chord 250 ms longer, from 2000 to 2250. Handle 1 belongs to the second
  // chord, and the first keeps its length.
  EXPECT_EQ(screen_->lane()[1].durationMs, 2250);
  EXPECT_EQ(screen_->lane()[0].durationMs, 2000);
}

// Each edit reloads the same run object, so one reference serves throughout. Moves and new
// durations keep the place, whereas removing a chord stops the run and sends it back to its start.
TEST_F(PracticeScreenTest, LaneEditsReloadTheLaneRun) {
  screen_->setChords(true);
  // Using the current size as the gap appends each card.
  for (const char* name : {"C", "G", "Am"}) screen_->acceptLane(testing::cardDrag(name), static_cast<int>(screen_->lane().size()));
  PracticeRun& lane = screen_->laneRun();
  lane.play();
  screen_->onTick(6000ms);
  const double at = lane.positionMs();
  ASSERT_GT(at, 1000);

  screen_->acceptLane(testing::moveDrag(1), 2);  // onto the gap just after itself
  EXPECT_EQ(testing::namesIn(screen_->lane()), (std::vector<std::string>{"C", "G", "Am"}));
  // Gaps are counted with the moved chord still in place. Of C, G, Am, gap 2 lies right behind G
  // and changes nothing, while gap 3 is the end of the lane and gives C, Am, G.
  screen_->acceptLane(testing::moveDrag(1), 3);
  EXPECT_EQ(testing::namesIn(screen_->lane()), (std::vector<std::string>{"C", "Am", "G"}));
  EXPECT_EQ(lane.timeline().song().title, "C · Am · G");
  EXPECT_DOUBLE_EQ(lane.positionMs(), at) << "a move keeps the place";

  screen_->setLaneDuration(0, 3000);
  EXPECT_EQ(screen_->lane()[0].durationMs, 3000);
  // The lane is 500 ms longer than its chords together, here 7500 ms in all.
  EXPECT_EQ(lane.timeline().song().lengthMs(), 500 + 3000 + 2000 + 2000);
  EXPECT_DOUBLE_EQ(lane.positionMs(), at) << "a new duration keeps the place";

  screen_->toggleLoop();
  ASSERT_TRUE(lane.loop());
  screen_->setLaneDuration(0, 1000);
  ASSERT_TRUE(lane.loop()) << "the loop spans the whole lane again";
  // The loop was set on a lane of 7500 ms and must shrink with it to 5500, or it would run past
  // the end.
  EXPECT_EQ(*lane.loop(), (LoopRange{0, 500 + 1000 + 2000 + 2000}));

  screen_->removeLane(0);
  EXPECT_EQ(testing::namesIn(screen_->lane()), (std::vector<std::string>{"Am", "G"}));
  EXPECT_FALSE(lane.playing());
  EXPECT_EQ(lane.positionMs(), lane.restMs()) << "back at its start";
}

// Outside lane mode the stage refuses even a valid card. In lane mode it lights up during the drag
// and goes dark after the drop, and the same card may be dropped twice to give the chord twice.
TEST_F(PracticeScreenTest, StageTakesLaneDropsOnlyInLaneMode) {
  auto* stage = screen_->findChild<StageView*>("staff");
  std::unique_ptr<QMimeData> card(laneDragData(testing::cardDrag("Em")));
  EXPECT_FALSE(testing::dropOn(*stage, *card));
  EXPECT_TRUE(screen_->lane().empty());

  screen_->setChords(true);
  bool lit = false;
  EXPECT_TRUE(testing::dropOn(*stage, *card, [&] { lit = stage->highlighted(); }));
  EXPECT_TRUE(lit);
  EXPECT_FALSE(stage->highlighted());
  EXPECT_TRUE(testing::dropOn(*stage, *card));
  EXPECT_EQ(testing::namesIn(screen_->lane()), (std::vector<std::string>{"Em", "Em"}));
  // Set to true first, so that a false below proves the callback ran and found the stage unlit.
  lit = true;
  EXPECT_FALSE(testing::dropOn(*stage, *testing::foreignData(), [&] { lit = stage->highlighted(); }));
  EXPECT_FALSE(lit);
  EXPECT_EQ(screen_->lane().size(), 2u);
}

// In song mode the Chords button is off while a file is opening, whereas in lane mode it stays on.
// Either way a cancel leaves the mode alone and the button usable.
TEST_F(PracticeScreenTest, ChordsWaitForAnOpeningFileUnlessLaneModeIsOn) {
  ASSERT_TRUE(testing::showActive(*screen_));
  auto* chords = screen_->findChild<QAbstractButton*>("chords");
  for (bool laneMode : {false, true}) {
    screen_->setChords(laneMode);
    screen_->setFileDialog(std::make_unique<AnsweringFileDialog>(std::nullopt));
    screen_->open();
    EXPECT_EQ(chords->isEnabled(), laneMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen_->opening(); }, 5000));
    EXPECT_TRUE(chords->isEnabled());
    EXPECT_EQ(screen_->laneMode(), laneMode) << "a cancelled dialog stays in its mode";
  }
}

}  // namespace
}  // namespace kestrum
