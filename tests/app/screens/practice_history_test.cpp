/*
 * Runs a whole PracticeScreen against a real SongHistory in a temporary folder, with a fake
 * recorder and engine for the audio. The tests act as clock and player: they call onTick in 16 ms
 * steps and pluck notes straight into the run. What was saved reaches the screen later, so they
 * call settle() before reading the summary card. Destroying the screen ends the practice, and
 * making another on the same folder stands for a restart, which is how runs, mixes, speeds, loops,
 * lanes and band levels are shown to be kept.
 */
#include "app/screens/practice_history.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "../audio/fake_audio.h"
#include "../widgets/widget_probe.h"
#include "app/audio/backing_band.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/history/progress_view.h"
#include "app/widgets/history/song_shelf.h"
#include "app/widgets/practice/run_summary_card.h"
#include "core/audio/loudness.h"
#include "core/data/demo_song.h"
#include "host/guitar_monitor_channels.h"
#include "screen_fixture.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// A guitar screen that keeps its history in a folder of its own; its ear hears nothing.
class PracticeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = SettingsStore::openIn(dir_.path());
    store_->setInstrument(Instrument::guitar);
  }
  // An empty folder name means the fixture's own folder. A second call belongs after
  // screen_.reset(), as in the tests below, because replacing history_ destroys the one the
  // earlier screen was attached to.
  PracticeScreen& makeScreen(const QString& historyFolder = {}) {
    history_ = SongHistory::openIn(historyFolder.isEmpty() ? dir_.path() : historyFolder);
    auto recorder = std::make_unique<testing::FakeRecorder>();
    screen_ = std::make_unique<PracticeScreen>(
        *store_, std::make_unique<GuitarEar>(std::move(recorder), std::make_unique<testing::FakeEngine>(), messenger_));
    screen_->attachHistory(*history_);
    return *screen_;
  }
  // Plays from the start to ms of song time in display frames.
  void playTo(double ms) {
    // Elapsed time starts at zero in each call while the run keeps its own position, so calls can
    // follow one another. The loop ends on the first frame at or past ms, or when the run stops
    // playing, so playTo(1e9) plays to the end and a time already passed does nothing.
    PracticeScreen::Micros elapsed{0};
    while (run().playing() && run().positionMs() < ms) screen_->onTick(elapsed += 16ms);
  }
  PracticeRun& run() { return screen_->songRun(); }
  // Plays the run to its end with one wrong note on the way: played, but nothing on time.
  void playToTheEndAllWrong() {
    playTo(run().timeline().moments().front().timeMs);
    // MIDI note 30 lies below the lowest string of a guitar in standard tuning, which is 40, so it
    // matches no note of the warm-up.
    run().pluck(30, 0);
    playTo(1e9);
  }
  // The history's answer about the last run reaches the card.
  void settle() {
    // The order matters: the flush gets the history's pending work done, and the event loop then
    // delivers the answer that work posted.
    history_->flush();
    QCoreApplication::processEvents();
  }
  RunSummaryCard& card() { return *screen_->findChild<RunSummaryCard*>("run-summary"); }
  QString snackText() {
    auto* snack = screen_->findChild<QLabel*>("snack-bar");
    // A hidden snack bar counts as no text, so an old message left in the label is not mistaken
    // for a new one.
    return snack->isVisible() ? snack->text() : QString();
  }

  // Members are destroyed from the last to the first: the screen goes before the history and the
  // settings it uses, and the folder goes after everything that may write into it.
  QTemporaryDir dir_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SongHistory> history_;
  Messenger messenger_;
  NoExclusiveAudio noExclusive_;
  MonitorControls controls_;
  // Takes the three members above it by name, so it has to be declared after them.
  GuitarMonitorChannels host_{messenger_, noExclusive_, controls_};
  std::unique_ptr<PracticeScreen> screen_;
};

TEST(PracticeHistoryText, BestAndLastTime) {
  EXPECT_EQ(bestAndLastText(0.82, 0.75), "Best 82 % · last time 75 %");
  // Without a last time that half of the sentence is left out together with its dot.
  EXPECT_EQ(bestAndLastText(0.5, std::nullopt), "Best 50 %");
  EXPECT_EQ(goneFileText("/music/riff.gp5"), "That file is no longer at /music/riff.gp5.");
}

TEST_F(PracticeHistoryTest, WarmUpRunsAreRememberedAndShownAsProgress) {
  makeScreen();
  ASSERT_TRUE(testing::showActive(*screen_));
  EXPECT_TRUE(screen_->findChild<QAbstractButton*>("songs")->isVisible());

  run().play();
  playTo(1000);
  run().pause();  // stopped part-way: not a run
  EXPECT_TRUE(history_->progress(warmUpKey(Instrument::guitar)).runs.empty());

  // restart also sets the paused run going again; otherwise the playTo below would return at once.
  run().restart();
  playTo(1e9);
  ASSERT_TRUE(run().finished());
  auto* line = card().findChild<QLabel*>("history-line");
  settle();
  EXPECT_TRUE(history_->progress(warmUpKey(Instrument::guitar)).runs.empty()) << "nothing heard is no 0 % run";
  EXPECT_TRUE(line->isHidden());

  run().restart();
  // The single wrong note is what makes this run count: something was heard, so it is kept with a
  // share of 0 %.
  playToTheEndAllWrong();
  ASSERT_TRUE(run().finished());
  EXPECT_TRUE(line->isHidden()) << "nothing claimed before the run is saved";
  settle();
  EXPECT_EQ(line->text(), "Best 0 %") << "the first run has no last time";
  run().restart();
  for (const SongMoment& m : run().timeline().moments()) {
    if (m.timeMs >= 2400) break;  // the notes of the first half, on time
    playTo(m.timeMs);
    // A moment with one note is plucked with its pitch. A moment with several has no single pitch
    // to give, so it is plucked with nullopt. playTo has stopped at most one frame after the
    // moment's time, which is close enough to be on time.
    run().pluck(m.notes.size() == 1 ? std::optional<int>(m.notes[0].midi) : std::nullopt, 0);
  }
  playTo(1e9);
  ASSERT_TRUE(run().finished());
  settle();
  // The expected share comes from the run's own summary, so the test does not depend on how many
  // notes the warm-up has.
  const int share = static_cast<int>(std::lround(run().summary().accuracy() * 100));
  // Above 0 is needed for the next check to tell the best share from the last one.
  ASSERT_GT(share, 0);
  EXPECT_EQ(line->text(), QStringLiteral("Best %1 % · last time 0 %").arg(share));
  EXPECT_TRUE(line->isVisible());

  auto* progressButton = card().findChild<QAbstractButton*>("progress");
  ASSERT_TRUE(progressButton->isVisible());
  progressButton->click();
  auto* view = screen_->findChild<ProgressView*>("progress-view");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->isVisible());
  SharesChart* chart = view->shares();
  ASSERT_EQ(chart->lines().size(), 1u);
  // Both kept runs, numbers 0 and 1, belong to one line under the key 100; the paused run and the
  // silent one left nothing behind.
  EXPECT_EQ(chart->lines().at(100), (std::vector<std::size_t>{0, 1}));
  const QImage picture = testing::snapshot(*chart);
  const QColor gold = SharesChart::colorFor(100);
  for (std::size_t i : {0u, 1u}) {
    const QPoint at = chart->pointAt(i).toPoint();
    // The square covers 25 pixels around the point, and more than 10 of them have to be near the
    // line's colour.
    EXPECT_GT(testing::countNear(picture, QRect(at - QPoint(2, 2), QSize(5, 5)), gold, 20), 10) << "a dot at run " << i;
  }
  EXPECT_GT(chart->pointAt(0).y(), chart->pointAt(1).y()) << "0 % sits lower than the later share";

  // The chord lane's runs are not a song's: its card offers no progress and no remembered shares.
  screen_->setChords(true);
  EXPECT_TRUE(progressButton->isHidden());
  EXPECT_TRUE(line->isHidden());
  screen_->setChords(false);
  EXPECT_FALSE(progressButton->isHidden());
  // The line comes back as it was, without another run being played.
  EXPECT_EQ(line->text(), QStringLiteral("Best %1 % · last time 0 %").arg(share));
}

TEST_F(PracticeHistoryTest, ALoopedSessionIsOneRunKeptWhenThePracticeEnds) {
  makeScreen();
  ASSERT_TRUE(testing::showActive(*screen_));
  screen_->toggleLoop();  // the whole warm-up
  ASSERT_TRUE(run().loop());
  run().play();
  // One clock runs through all the passes here. playTo would not do, since it waits for a position
  // and a loop keeps sending the position back.
  PracticeScreen::Micros elapsed{0};
  const SongMoment& first = run().timeline().moments().front();
  for (int pass = 0; pass < 3; ++pass) {
    // Remembered before the pluck, so the second loop below can tell when the run has wrapped into
    // its next pass.
    const int lap = run().lap();
    while (run().positionMs() < first.timeMs) screen_->onTick(elapsed += 16ms);
    run().pluck(first.notes[0].midi, 0);
    while (run().lap() == lap) screen_->onTick(elapsed += 16ms);
  }
  // These 30 frames are 480 ms, which already belong to a fourth pass.
  for (int frame = 0; frame < 30; ++frame) screen_->onTick(elapsed += 16ms);  // the third pass settles
  settle();
  EXPECT_TRUE(history_->progress(warmUpKey(Instrument::guitar)).runs.empty()) << "the looped run goes on";
  // Destroying the screen ends the practice, and this is the moment the looped run is written.
  screen_.reset();
  const SongProgress progress = history_->progress(warmUpKey(Instrument::guitar));
  ASSERT_EQ(progress.runs.size(), 1u);
  // Three passes and not four: the one just begun, with nothing plucked in it, is left out.
  EXPECT_EQ(progress.runs[0].passes, 3);
  // Hitting the first note in the pass is enough to lift its share above 0.
  EXPECT_GT(*progress.runs[0].lastPass, 0);
}

TEST_F(PracticeHistoryTest, ProgressOpensFromTheTopBarAtAnyTime) {
  makeScreen();
  ASSERT_TRUE(testing::showActive(*screen_));
  // The run is written straight into the history, so the chart has something to show without any
  // playing in this session.
  history_->recordRun(SongEntry{warmUpKey(Instrument::guitar), {}, "Warm-up", {}, Instrument::guitar},
                      [] {
                        RunRecord r;
                        r.counts = {3, 0, 0, 1};
                        return r;
                      }(),
                      10);
  const auto shownView = [&] {
    auto* view = screen_->findChild<ProgressView*>("progress-view");
    // A view that does not exist and one that is hidden both count as not shown.
    return view && view->isVisible() ? view : nullptr;
  };
  for (const bool byKey : {true, false}) {
    if (byKey)
      QTest::keyClick(screen_.get(), Qt::Key_P);
    else
      screen_->findChild<QAbstractButton*>("top-progress")->click();
    ProgressView* view = shownView();
    ASSERT_TRUE(view) << (byKey ? "P" : "the button");
    EXPECT_EQ(view->shares()->lines().size(), 1u) << "the run played before";
    // Closed after each round, so the button has to open the view itself and cannot pass on what
    // the key left open.
    view->close();
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(shownView());
}

TEST_F(PracticeHistoryTest, ShelfOffersToForgetAFileThatIsGone) {
  // Left empty on purpose: this file has to exist, but the test does not open it.
  QFile kept(dir_.filePath("here.gp5"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  {
    // The seeding history lives in its own block, so it is closed before the screen opens the same
    // folder.
    auto seed = SongHistory::openIn(dir_.path());
    // The last argument sets the order: with 100 against 50 and 10, the missing file is the latest
    // song and therefore the one the screen tries to reopen at its start.
    seed->rememberSong({{"aaa", 0}, dir_.filePath("gone.gp5"), "Gone", "Lead", Instrument::guitar}, 100);
    seed->rememberSong({{"bbb", 1}, dir_.filePath("here.gp5"), "Here", "Bass", Instrument::bass}, 50);
    seed->rememberSong(SongEntry{warmUpKey(Instrument::guitar), {}, "Warm-up", {}, Instrument::guitar}, 10);
  }
  makeScreen();
  ASSERT_TRUE(testing::showActive(*screen_));
  EXPECT_EQ(snackText(), goneFileText(dir_.filePath("gone.gp5"))) << "the last song could not be reopened";
  // With the last song gone, the screen falls back to the warm-up of the player's instrument.
  EXPECT_EQ(run().timeline().song().title, warmUpFor(Instrument::guitar).title);

  QTest::keyClick(screen_.get(), Qt::Key_S);  // the Songs button's key
  auto* shelf = screen_->findChild<SongShelf*>("song-shelf");
  ASSERT_TRUE(shelf && shelf->isVisible());
  // The files, then both warm-ups, the player's instrument's first.
  ASSERT_EQ(shelf->rows().size(), 4u);
  EXPECT_EQ(shelf->rows()[0]->text(), "Gone");
  EXPECT_EQ(shelf->rows()[1]->detailText(), "Bass · not played yet");
  EXPECT_EQ(shelf->rows()[2]->detailText(), "Guitar · not played yet");
  EXPECT_EQ(shelf->rows()[3]->song().song.key, warmUpKey(Instrument::bass));

  shelf->rows()[0]->click();
  auto* message = shelf->findChild<QLabel*>("gone-message");
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ(message->text(), goneFileText(dir_.filePath("gone.gp5")));
  // Clicking a missing file shows the message inside the shelf and starts no opening.
  EXPECT_FALSE(screen_->opening());
  shelf->findChild<QAbstractButton*>("forget")->click();
  ASSERT_EQ(shelf->rows().size(), 3u);
  EXPECT_EQ(shelf->rows()[0]->text(), "Here");
  // The history's own shelf holds just the remaining file. The guitar warm-up remembered above is
  // not in it, although the widget shows rows for both warm-ups.
  EXPECT_EQ(history_->shelf().size(), 1u);

  // A warm-up is one pick away, and picking the other instrument's switches to it.
  shelf->rows()[2]->click();
  // Comparing addresses shows that the song shares the warm-up's own notes, not an equal copy. Row
  // 2 is the bass warm-up because forgetting a file moved the rows up by one.
  EXPECT_EQ(&run().timeline().song().notes(), &warmUpFor(Instrument::bass).notes());
  EXPECT_EQ(store_->instrument(), Instrument::bass);
  EXPECT_FALSE(shelf->isVisible());
}

TEST_F(PracticeHistoryTest, ADamagedHistoryIsToldOnceAndPracticeGoesOn) {
  QFile file(dir_.filePath(SongHistory::kFileName));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A block of one repeated letter under the history's file name cannot be read as a history.
  file.write(QByteArray(5000, 'k'));
  file.close();
  makeScreen();
  ASSERT_TRUE(testing::showActive(*screen_));
  EXPECT_TRUE(snackText().startsWith("Your song history was damaged, so a new one was started.")) << snackText().toStdString();
  run().play();
  playToTheEndAllWrong();
  // The new history has to work as well as exist: the run just played is found in it.
  EXPECT_EQ(history_->progress(warmUpKey(Instrument::guitar)).runs.size(), 1u);
}

TEST_F(PracticeHistoryTest, ARunThatCannotBeSavedSaysSoOnTheCard) {
  QFile blocker(dir_.filePath("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the history's folder should be
  blocker.close();
  makeScreen(dir_.filePath("data"));
  ASSERT_TRUE(testing::showActive(*screen_));
  EXPECT_TRUE(snackText().startsWith("Your song history cannot be opened now:")) << snackText().toStdString();
  auto* line = card().findChild<QLabel*>("history-line");
  // Two rounds show that the card says it after every failed run, where the snack bar spoke once
  // at the start.
  for (int pass = 0; pass < 2; ++pass) {
    run().restart();
    run().play();
    playToTheEndAllWrong();
    ASSERT_TRUE(run().finished());
    settle();
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), notSavedText(dir_.filePath("data/history.db") + " cannot be opened"));
  }
  // Neither run is dropped: each failed write stays in the queue.
  EXPECT_EQ(history_->waitingWrites(), 2u);
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// Lead, at index 0, has the same single note 64 as the player's part. Bass and Drums, at 1 and 2,
// are the tracks whose mix the test changes.
TabSong songWithTwoParts(const std::string& title) {
  std::vector<BandTrack> tracks{{"Lead", 30, 0, false, 100, {{0, 500, 64, 90}}, 2, {}},
                                {"Bass", 33, 1, false, 100, {{0, 500, 40, 90}}, 2, {}},
                                {"Drums", 0, 9, true, 100, {{0, 100, 36, 90}}, 2, {}}};
  TabSong song(title, 120, std::vector<TabNote>{{0, 1, 0, 500, 64, {}}}, Instrument::guitar);
  // The tracks sit behind a shared pointer to const, so copies of the song share one list that
  // nobody can change through it.
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::move(tracks)), 0};
  return song;
}

TEST_F(PracticeHistoryTest, EachSongsMixComesBackWithIt) {
  // No such file is written to disk, because showSong is given a finished song. These records just
  // let the history tell the two songs apart.
  const OpenedFile riff{dir_.filePath("riff.gp5"), "riff", 0, "Lead"};
  const OpenedFile ballad{dir_.filePath("ballad.gp5"), "ballad", 0, "Lead"};
  makeScreen();
  PracticeSession& session = screen_->session();
  BackingBand& band = session.band();
  session.showSong(songWithTwoParts("Riff"), riff);
  band.setTrackMix(1, {0.5, true});
  band.setTrackMix(2, {1, false, true});
  band.setGuideVolume(0.2);
  // A copy taken before the song changes, to compare with after each return to it.
  const SongMix riffMix = band.mix();

  // Another song starts from the volumes last chosen, with every part at full.
  session.showSong(songWithTwoParts("Ballad"), ballad);
  // The 0.2 set during Riff carries over as the volume last chosen, while the empty last field
  // shows that the settings of tracks 1 and 2 did not.
  EXPECT_EQ(band.mix(), (SongMix{0.8, 0.2, 1.0, {}}));
  band.setVolume(0.6);
  session.showSong(songWithTwoParts("Riff"), riff);
  // The 0.6 chosen for Ballad must not leak into Riff, which has its own kept volume.
  EXPECT_EQ(band.mix(), riffMix);
  // Through the chord lane and back, the song keeps its mix.
  session.setChords(true);
  session.setChords(false);
  EXPECT_EQ(band.mix(), riffMix);

  // And after Kestrum starts again.
  screen_.reset();
  // The new screen and history share nothing with the old ones but the folder, so what follows was
  // read from disk.
  makeScreen();
  screen_->session().showSong(songWithTwoParts("Ballad"), ballad);
  EXPECT_DOUBLE_EQ(screen_->session().band().volume(), 0.6);
  screen_->session().showSong(songWithTwoParts("Riff"), riff);
  EXPECT_EQ(screen_->session().band().mix(), riffMix);
}

// Four bars of 2400 ms with a note on each beat.
TabSong fourBarSong(const std::string& title) {
  // Bars follow each other without a gap, and bar and beat count from 0: bar 1, beat 2 starts at
  // 2400 + 2 * 600 = 3600 ms.
  std::vector<TabNote> notes;
  std::vector<SongBar> bars;
  for (int bar = 0; bar < 4; ++bar) {
    bars.push_back({bar * 2400, (bar + 1) * 2400});
    for (int beat = 0; beat < 4; ++beat) notes.push_back({bar * 2400 + beat * 600, 2, 1, 300, 60, {}});
  }
  return TabSong(title, 100, std::move(notes), Instrument::guitar, std::move(bars));
}

TEST_F(PracticeHistoryTest, EachSongsSpeedLoopAndLaneComeBackWithIt) {
  const OpenedFile riff{dir_.filePath("riff.gp5"), "riff", 0, "Lead"};
  const OpenedFile ballad{dir_.filePath("ballad.gp5"), "ballad", 0, "Lead"};
  // The lane expected at the end. G keeps the 2000 ms a dropped chord gets, and C is shortened to
  // 1200 by setLaneDuration.
  const std::vector<LaneChord> riffLane{{*blockNamed("G"), 2000}, {*blockNamed("C"), 1200}};
  makeScreen();
  // These are lambdas because screen_ is replaced during the test; a reference kept from the first
  // screen would dangle after the reset.
  const auto session = [&]() -> PracticeSession& { return screen_->session(); };
  const auto speed = [&] { return session().songRun().speed(); };
  session().showSong(fourBarSong("Riff"), riff);
  session().songRun().nudgeSpeed(-1);
  session().songRun().nudgeSpeed(-1);  // 90 %
  // Bars count from 0 and both ends are included, so 1 to 2 runs from the start of the second bar,
  // 2400, to the end of the third, 7200.
  session().setLoopBars(1, 2);
  session().acceptLane(LaneDrag{riffLane[0].block, {}}, 0);
  session().acceptLane(LaneDrag{riffLane[1].block, {}}, 1);
  session().setLaneDuration(1, 1200);

  // Another song starts at full speed, without a loop or a lane; its own changes are its own.
  session().showSong(fourBarSong("Ballad"), ballad);
  EXPECT_DOUBLE_EQ(speed(), 1.0);
  EXPECT_FALSE(session().songRun().loop());
  EXPECT_TRUE(session().lane().empty());
  // Gives Ballad a speed of its own, to show that neither song takes over the other's.
  session().songRun().setSpeed(0.6);
  session().showSong(fourBarSong("Riff"), riff);
  EXPECT_DOUBLE_EQ(speed(), 0.9);
  EXPECT_EQ(session().loopStartBar(), 1);
  EXPECT_EQ(session().loopEndBar(), 2);
  EXPECT_EQ(session().songRun().loop(), (LoopRange{2400, 7200}));
  EXPECT_EQ(session().lane(), riffLane);
  // A loop turned off stays off; through the chord lane and back, nothing changes.
  screen_->toggleLoop();
  // The loop was switched off just before. The two toggles after the trip through the chord lane
  // turn it on and off again, so it ends as off, and that is the state to be kept.
  session().setChords(true);
  session().setChords(false);
  screen_->toggleLoop();
  screen_->toggleLoop();
  EXPECT_FALSE(session().songRun().loop());

  // And after Kestrum starts again.
  screen_.reset();
  makeScreen();
  session().showSong(fourBarSong("Ballad"), ballad);
  EXPECT_DOUBLE_EQ(speed(), 0.6);
  EXPECT_TRUE(session().lane().empty());
  session().showSong(fourBarSong("Riff"), riff);
  EXPECT_DOUBLE_EQ(speed(), 0.9);
  EXPECT_FALSE(session().songRun().loop());
  EXPECT_EQ(session().lane(), riffLane);
  // A loop of a single bar, the last one: 3 * 2400 = 7200 to 4 * 2400 = 9600.
  session().setLoopBars(3, 3);
  screen_.reset();
  makeScreen();
  session().showSong(fourBarSong("Riff"), riff);
  EXPECT_EQ(session().songRun().loop(), (LoopRange{7200, 9600}));
  // A file now shorter than its kept loop opens without it.
  const TabSong shorter("Riff", 100, std::vector<TabNote>{{0, 2, 1, 300, 60, {}}}, Instrument::guitar,
                        std::vector<SongBar>{{0, 2400}, {2400, 4800}});
  // The same file record with a song of two bars, ending at 4800, while the kept loop starts at
  // 7200. The loop is dropped, but the kept speed still applies.
  session().showSong(shorter, riff);
  EXPECT_FALSE(session().songRun().loop());
  EXPECT_DOUBLE_EQ(speed(), 0.9);
}


// A sustained organ chord beside the player's part, at a velocity.
TabSong sustainedBand(const std::string& title, int velocity) {
  std::vector<BandTrack> tracks{{"Lead", 30, 0, false, 100, {{0, 3000, 64, 90}}, 2, {}}};
  // The chord is spread over six tracks with one held key each, all equally loud, so velocity is
  // the one thing that differs between the soft and the loud song.
  for (int key : {36, 48, 52, 55, 60, 64}) tracks.push_back({"Organ", 16, 1, false, 127, {{0, 3000, key, velocity}}, 2, {}});
  TabSong song(title, 120, std::vector<TabNote>{{0, 1, 0, 500, 64, {}}}, Instrument::guitar);
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::move(tracks)), 0};
  return song;
}

// A soft arrangement is turned up further than a loud one, measured in the background when the song
// comes; the level is kept with the song and its SoundFont, so it comes back at once, and a level kept
// for another SoundFont is measured anew.
TEST_F(PracticeHistoryTest, EachSongsBandLevelIsMeasuredOnceAndKept) {
  const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  // The level depends on real samples, so without this SoundFont there is nothing to measure.
  if (!QFile::exists(font)) GTEST_SKIP() << "TimGM6mb is not installed";
  const OpenedFile soft{dir_.filePath("soft.gp5"), "soft", 0, "Lead"};
  const OpenedFile loud{dir_.filePath("loud.gp5"), "loud", 0, "Lead"};
  makeScreen();
  BackingBand& band = screen_->session().band();
  band.useSoundFont(font);
  auto measured = [](BackingBand& of) {
    QElapsedTimer waited;
    // A level of 0 means not measured yet. The loop keeps the event loop running so that the
    // result can arrive, and after 20 seconds it gives up and returns 0. This relies on showSong
    // setting the level back to 0, or the previous song's level would be returned at once.
    waited.start();
    while (of.levelDb() == 0 && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return of.levelDb();
  };
  screen_->session().showSong(sustainedBand("Soft", 40), soft);
  const double softDb = measured(band);
  screen_->session().showSong(sustainedBand("Loud", 127), loud);
  const double loudDb = measured(band);
  EXPECT_NE(loudDb, 0.0);
  // Staying under the upper limit shows that this level was really measured and not cut off.
  EXPECT_LT(loudDb, kMostLevelDb);
  EXPECT_GT(softDb, loudDb + 3);
  // Gets the measured levels written before the screen is replaced.
  history_->flush();

  screen_.reset();
  makeScreen();
  screen_->session().band().useSoundFont(font);
  screen_->session().showSong(sustainedBand("Soft", 40), soft);
  // Read without waiting and compared exactly: a new measurement would still stand at 0 here.
  EXPECT_DOUBLE_EQ(screen_->session().band().levelDb(), softDb);  // at once, from the history
  // Replaces the level kept for Loud with 9.0 under another SoundFont's name. If that name were
  // ignored, the wait below would end at once with 9.0.
  history_->keepSongSetting({fileHashOf("loud"), 0}, "band_level",
                            QString::fromStdString(encodeBandLevel({"another.sf2", 9.0})));
  screen_->session().showSong(sustainedBand("Loud", 127), loud);
  // A fresh measurement may differ in its last digits, so this one is compared with a tolerance,
  // unlike the kept level of Soft.
  EXPECT_NEAR(measured(screen_->session().band()), loudDb, 0.01);
}

}  // namespace
}  // namespace kestrum
