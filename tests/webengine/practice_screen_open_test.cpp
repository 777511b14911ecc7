/*
 * Runs the whole practice screen on sample files and checks what the player ends up with: the
 * song, its part, the section loops and the remembered history. Each test opens a settings store
 * in a temporary folder, sets the guitar, builds and shows a screen, and starts a read through the
 * Open button, openFile, the history or the shelf. It then waits until opening() is false and
 * looks at the song on the screen's timeline. Folder, store and history are declared before the
 * screen that uses them, so they are destroyed after it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/data/settings_store.h"
#include "app/data/song_history.h"
#include "app/screens/practice_history.h"
#include "app/screens/practice_screen.h"
#include "app/widgets/history/song_shelf.h"
#include "platform/file_dialog.h"
#include "wait_for.h"
#include "core/data/demo_song.h"
#include <QTest>

namespace kestrum {
namespace {

// Stands in for the open dialog and answers every question with the path it was built with.
class ChosenFile : public FileDialog {
 public:
  explicit ChosenFile(QString path) : path_(std::move(path)) {}
  void openFile(QWidget*, const QString&, const QString&, const QStringList&,
                std::function<void(std::optional<QString>)> done) override {
    // The lambda holds copies of the path and the callback rather than this, so the answer does
    // not depend on the dialog still existing.
    QTimer::singleShot(0, [path = path_, done] { done(path); });
  }

 private:
  QString path_;
};

// The screen's Open button through the installed reader page, as the program runs it.
TEST(PracticeScreenOpen, PlaysTheOpenedPartWithFingers) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  PracticeScreen screen(*store);
  screen.show();
  screen.setFileDialog(std::make_unique<ChosenFile>(QString(KESTRUM_GP_SAMPLES) + "/generated/capo2.gp"));
  screen.findChild<QAbstractButton*>("open")->click();
  // waitFor tests its condition first, so this relies on opening() being true as soon as click()
  // returns. Otherwise the checks below would meet the song shown before.
  ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));

  const TabSong& song = screen.songRun().timeline().song();
  EXPECT_EQ(song.title, "capo 2 (generated) \u2014 Single notes");
  EXPECT_EQ(song.notes().size(), 28u);
  // Only some note has to have a finger, since open strings are played without one.
  EXPECT_TRUE(std::any_of(song.notes().begin(), song.notes().end(), [](const TabNote& n) { return n.finger; }));
  EXPECT_TRUE(screen.canPlay());
}

// The instrument switch keeps a song that has a part for the other instrument, its fullest one.
TEST(PracticeScreenOpen, SwitchingInstrumentKeepsTheSongInItsPartForTheOtherOrGivesTheWarmUp) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  PracticeScreen screen(*store);
  screen.show();
  // The steps share one screen and build on each other, so their order matters. A missing part
  // means that no file is shown, as with the warm-up.
  struct Step {
    QString file;  // opened first, when given
    Instrument to;
    std::string title;
    std::optional<std::size_t> part;
  };
  const QString canon = QString(KESTRUM_GP_SAMPLES) + "/alphatab/guitarpro5/canon.gp5";
  // Canon opens at part 0 and the bass switch moves it to part 6; the second step opens nothing
  // and goes back from there to part 0. The last file gives the bass warm-up, so no part is
  // expected.
  const Step steps[] = {
      {canon, Instrument::bass, "Canon Rock \u2014 Single notes", 6},
      {QString(), Instrument::guitar, "Canon Rock \u2014 Guitar Player", 0},
      {QString(KESTRUM_GP_SAMPLES) + "/generated/capo2.gp", Instrument::bass, warmUpFor(Instrument::bass).title,
       std::nullopt},
  };
  for (const Step& step : steps) {
    if (!step.file.isEmpty()) {
      screen.openFile(step.file, 0);
      ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
    }
    QTest::mouseClick(screen.findChild<QAbstractButton*>(QStringLiteral("instrument-") + qstr(nameOf(step.to))),
                      Qt::LeftButton);
    // The switch may have to read the file again for its other part. When it needs no read,
    // opening() is already false and the wait ends at once.
    ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
    const TabSong& song = screen.songRun().timeline().song();
    EXPECT_EQ(song.title, step.title);
    EXPECT_EQ(song.instrument, step.to);
    EXPECT_EQ(store->instrument(), step.to);
    const auto& file = screen.session().shownFile();
    // Turns the shown file into an optional index, so that "no file" and "wrong part" are both
    // caught by one comparison.
    EXPECT_EQ(file ? std::optional<std::size_t>(file->partIndex) : std::nullopt, step.part) << step.title;
  }
}

// The file's section markers, read by the real reader page, as loops in the transport's menu.
TEST(PracticeScreenOpen, TheFilesSectionsLoopTheirBars) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  PracticeScreen screen(*store);
  screen.show();
  // The button exists from the start and is only hidden, so this pointer stays in use after the
  // file is opened.
  auto* sections = screen.findChild<QPushButton*>("sections");
  ASSERT_TRUE(sections);
  EXPECT_FALSE(sections->isVisibleTo(&screen)) << "the warm-up has none";
  screen.openFile(QString(KESTRUM_GP_SAMPLES) + "/alphatab/guitarpro5/effects.gp5", 0);
  ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
  ASSERT_TRUE(sections->isVisibleTo(&screen));
  const QList<QAction*> actions = sections->menu()->actions();
  ASSERT_FALSE(actions.empty());
  // The menu counts bars from 1, while the loop's bars below count from 0.
  EXPECT_EQ(actions.front()->text(), "Dead Notes \u00b7 bar 1");
  const std::vector<SongBar>& bars = screen.songRun().timeline().song().bars;
  ASSERT_EQ(bars.size(), 32u);
  struct Case {
    const char* section;
    int first, last;
  };
  // Bends starts on bar 6 and the next marker, Tremolo, on bar 8, so its loop is 6 to 7, shown as
  // 7–8. Ranges starts on 29 with no marker after it, so it runs to the last of the 32 bars, 31.
  for (const Case& c : {Case{"Bends \u00b7 bars 7\u20138", 6, 7}, Case{"Ranges \u00b7 bars 30\u201332", 29, 31}}) {
    const auto it = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == c.section; });
    // Stops the test before the end iterator would be dereferenced.
    ASSERT_NE(it, actions.end()) << c.section;
    (*it)->trigger();
    EXPECT_EQ(screen.loopStartBar(), c.first) << c.section;
    EXPECT_EQ(screen.loopEndBar(), c.last) << c.section;
    // Both bars belong to the loop, so it runs from the start of the first to the end of the last.
    EXPECT_EQ(screen.songRun().loop(), (LoopRange{bars[c.first].startMs, bars[c.last].endMs})) << c.section;
  }
}

// The next start reopens the last file and part without asking.
TEST(PracticeScreenOpen, TheNextStartReopensTheLastSong) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  // Outlives both screens below and carries the song from the first to the second.
  auto history = SongHistory::openIn(dir.path());
  const QString path = QString(KESTRUM_GP_SAMPLES) + "/generated/capo2.gp";
  {
    // This screen is gone at the end of the block, as when the program closes, so the second one
    // starts without any state of its own.
    PracticeScreen screen(*store);
    screen.attachHistory(*history);
    screen.show();
    screen.setFileDialog(std::make_unique<ChosenFile>(path));
    screen.findChild<QAbstractButton*>("open")->click();
    ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
    EXPECT_EQ(screen.history()->current().path, QFileInfo(path).absoluteFilePath());
  }
  const std::optional<SongEntry> last = history->lastSong();
  ASSERT_TRUE(last);
  // The history keeps title and part apart; the screen's song title joins them with a dash.
  EXPECT_EQ(last->title, "capo 2 (generated)");
  EXPECT_EQ(last->part, "Single notes");

  PracticeScreen screen(*store);
  // Attached before show(), because showing the screen is what starts the reopening.
  screen.attachHistory(*history);
  EXPECT_FALSE(screen.opening()) << "not before the screen is shown";
  screen.show();
  EXPECT_TRUE(screen.opening());
  ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
  EXPECT_EQ(screen.songRun().timeline().song().title, "capo 2 (generated) \u2014 Single notes");
  // The same key means that the song came back as its old entry, not as a new one.
  EXPECT_EQ(screen.history()->current().key, last->key);
}

// A song picked on the shelf while the last one is still being read waits for it, says so, and
// is the one shown in the end.
TEST(PracticeScreenOpen, AShelfPickDuringAReadWaitsForIt) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  auto history = SongHistory::openIn(dir.path());
  const auto entry = [](const QString& name, const QString& title, qint64 atMs, SongHistory& into) {
    const QString path = QString(KESTRUM_GP_SAMPLES) + "/generated/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The key takes a hash of the file's real bytes, which is why the sample is read here.
    into.rememberSong({{fileHashOf(file.readAll()), 0}, path, title, "", Instrument::guitar}, atMs);
  };
  // The times decide the order: 200 is later than 100, so capo2.gp is the last song and "picked"
  // comes second on the shelf.
  entry("cp1252-title.gp5", "picked", 100, *history);
  entry("capo2.gp", "capo 2 (generated)", 200, *history);  // the last one, reopened at start

  PracticeScreen screen(*store);
  screen.attachHistory(*history);
  screen.show();
  // The test means nothing unless a read is under way. No events run from show() to the click
  // below, so it cannot finish in between.
  ASSERT_TRUE(screen.opening());
  SongShelf* shelf = screen.history()->showShelf();
  ASSERT_EQ(shelf->rows().size(), 4u) << "the two files, then the two warm-ups";
  ASSERT_EQ(shelf->rows()[1]->text(), "picked");
  // Row 0 is the song being reopened, so row 1 is the other file.
  shelf->rows()[1]->click();
  auto* snack = screen.findChild<QLabel*>("snack-bar");
  EXPECT_TRUE(snack->isVisible());
  EXPECT_EQ(snack->text(), waitingPickText("picked"));
  // opening() may be false for a moment between the two reads, so that alone is not enough. The
  // title must have changed from the first song's, and a path must be set, which rules out a song
  // without a file.
  ASSERT_TRUE(waitFor([&] { return !screen.opening() && screen.history()->current().title != "capo 2 (generated)" &&
                                   !screen.history()->current().path.isEmpty(); }, 60000));
  EXPECT_TRUE(screen.history()->current().path.endsWith("cp1252-title.gp5"));
}

}  // namespace
}  // namespace kestrum
