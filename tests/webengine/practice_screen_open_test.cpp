/*
 * Clicks the Open button of a PracticeScreen whose dialog is answered by ChosenFile, and checks
 * the song that ends up in its run. The second test adds a SongHistory and builds another screen
 * on the same history, which has to reopen the song by itself. Settings and history live in a
 * temporary folder, and opening() tells the tests when a file is done.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <algorithm>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "app/data/settings_store.h"
#include "app/data/song_history.h"
#include "app/screens/practice_history.h"
#include "app/screens/practice_screen.h"
#include "platform/file_dialog.h"
#include "wait_for.h"

namespace kestrum {
namespace {

class ChosenFile : public FileDialog {
 public:
  explicit ChosenFile(QString path) : path_(std::move(path)) {}
  void openFile(QWidget*, const QString&, const QString&, const QStringList&,
                std::function<void(std::optional<QString>)> done) override {
    // Copies both the path and the callback, so the timer needs nothing from the dialog object
    // when it fires.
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
  // This relies on opening() being true as soon as click() returns; otherwise the wait would end
  // before the song is there.
  ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));

  const TabSong& song = screen.songRun().timeline().song();
  EXPECT_EQ(song.title, "capo 2 (generated) \u2014 Single notes");
  EXPECT_EQ(song.notes().size(), 28u);
  // Open strings carry no finger, so one fingered note is enough here.
  EXPECT_TRUE(std::any_of(song.notes().begin(), song.notes().end(), [](const TabNote& n) { return n.finger; }));
  EXPECT_TRUE(screen.canPlay());
}

// The next start reopens the last file and part without asking.
TEST(PracticeScreenOpen, TheNextStartReopensTheLastSong) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::guitar);
  auto history = SongHistory::openIn(dir.path());
  const QString path = QString(KESTRUM_GP_SAMPLES) + "/generated/capo2.gp";
  {
    // The inner scope destroys this screen, so the next one can know the song only from the
    // history.
    PracticeScreen screen(*store);
    screen.attachHistory(*history);
    screen.show();
    screen.setFileDialog(std::make_unique<ChosenFile>(path));
    screen.findChild<QAbstractButton*>("open")->click();
    ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
    // The history keeps the absolute path, which does not depend on the folder the program is
    // started from.
    EXPECT_EQ(screen.history()->current().path, QFileInfo(path).absoluteFilePath());
  }
  const std::optional<SongEntry> last = history->lastSong();
  ASSERT_TRUE(last);
  // Song and part are stored apart; the title on the screen joins them.
  EXPECT_EQ(last->title, "capo 2 (generated)");
  EXPECT_EQ(last->part, "Single notes");

  PracticeScreen screen(*store);
  screen.attachHistory(*history);
  EXPECT_FALSE(screen.opening()) << "not before the screen is shown";
  // Showing the screen starts the reopening, so the history has to be attached before this.
  screen.show();
  EXPECT_TRUE(screen.opening());
  ASSERT_TRUE(waitFor([&] { return !screen.opening(); }, 60000));
  EXPECT_EQ(screen.songRun().timeline().song().title, "capo 2 (generated) \u2014 Single notes");
  // An equal key shows that reopening found the same entry and did not make a new one.
  EXPECT_EQ(screen.history()->current().key, last->key);
}

}  // namespace
}  // namespace kestrum
