/*
 * Drives the flow that opens a Guitar Pro file, from the file question to the finished song, with
 * the real reader and a scripted file dialog. The fixture's open() sets the dialog's answer,
 * starts the flow and runs the event loop until a result arrives or a track chooser shows, which
 * it then answers. A result carries a song with its file, or a failure; when the player cancels or
 * the screen is hidden it carries neither. Tests that need their own receiver call the flow
 * directly.
 */
#include "app/import/open_guitar_pro.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include "wait_for.h"
#include <QTimer>
#include <QWidget>
#include <stdexcept>

#include "app/import/guitar_pro_reader.h"
#include "app/import/track_chooser.h"
#include "page_folder.h"
#include "platform/file_dialog.h"

namespace kestrum {
namespace {

// Answers the open dialog with a fixed path, or with none, and remembers what it was asked.
class FakeFileDialog : public FileDialog {
 public:
  std::optional<QString> answer;
  QString title;
  QString filter;

  void openFile(QWidget*, const QString& askedTitle, const QString& filterName, const QStringList& extensions,
                std::function<void(std::optional<QString>)> done) override {
    title = askedTitle;
    filter = filterName + ": " + extensions.join(' ');
    // The answer comes from the event loop, after openFile has returned. It is read when the timer
    // fires, through this, so the fake must still exist then.
    QTimer::singleShot(0, [this, done] { done(answer); });
  }
};

class OpenGuitarPro : public testing::Test {
 protected:
  // The flow gives nothing for a hidden screen, so it has to be shown before any file is opened.
  OpenGuitarPro() { screen.show(); }

  // Runs the flow for one file; the chooser, when it shows, picks the given row or is dismissed.
  Opened open(std::optional<QString> path, std::optional<int> pickRow = std::nullopt) {
    files.answer = std::move(path);
    std::optional<Opened> opened;
    openGuitarPro(&screen, reader, files, [&](Opened result) { opened = std::move(result); });
    // Looked up afresh each time, because the chooser does not exist until the flow has read a
    // file with several parts.
    const auto chooser = [&] { return screen.findChild<TrackChooser*>(); };
    // A single part, a failure or a cancelled dialog ends the wait with a result; several parts
    // end it with a visible chooser and no result yet.
    EXPECT_TRUE(waitFor([&] { return opened || (chooser() && chooser()->isVisible()); }, 60000));
    if (!opened && chooser()) {
      // Filled only when a chooser shows, so an empty list after the first open of a test means
      // that nobody was asked.
      chooserRows.clear();
      for (int row = 0; row < chooser()->list()->count(); ++row) chooserRows << chooser()->list()->item(row)->text();
      // Emits the list's own signal in place of a mouse click. Rows count from 0, so 2 picks the
      // third part.
      if (pickRow) emit chooser()->list()->itemClicked(chooser()->list()->item(*pickRow));
      else chooser()->reject();
      EXPECT_TRUE(waitFor([&] { return opened.has_value(); }, 10000));
    }
    // After a timeout this looks like a cancelled open, but the expectations above have already
    // failed the test.
    return opened.value_or(Opened{});
  }

  static QString sample(const char* name) { return QString(KESTRUM_GP_SAMPLES) + "/" + name; }

  QWidget screen;
  GuitarProReader reader{KESTRUM_READER_FOLDER};
  FakeFileDialog files;
  QStringList chooserRows;
};

TEST_F(OpenGuitarPro, AsksForAGuitarProFileAndCancelsQuietly) {
  const Opened opened = open(std::nullopt);
  EXPECT_EQ(files.title, "Open a Guitar Pro file");
  EXPECT_EQ(files.filter, "Guitar Pro files: gp gp3 gp4 gp5 gpx");
  EXPECT_FALSE(opened.song);
  EXPECT_FALSE(opened.failure);
}

TEST_F(OpenGuitarPro, OpensASinglePartWithoutAsking) {
  const Opened opened = open(sample("generated/capo2.gp"));
  ASSERT_TRUE(opened.song) << openFailureMessage(opened.failure);
  EXPECT_TRUE(chooserRows.isEmpty());
  EXPECT_EQ(opened.song->title, "capo 2 (generated) \u2014 Single notes");
  EXPECT_EQ(opened.song->notes().size(), 28u);
}

TEST_F(OpenGuitarPro, LetsThePlayerChooseAmongSeveralParts) {
  const Opened opened = open(sample("alphatab/guitarpro5/serenade.gp5"), 2);
  EXPECT_EQ(chooserRows, QStringList({"Lead", "Rhythm", "Bass", "Keyboard"}));
  ASSERT_TRUE(opened.song) << openFailureMessage(opened.failure);
  EXPECT_EQ(opened.song->title, "Serenade to a Dream \u2014 Bass");
  EXPECT_EQ(opened.song->bpm, 94);
  EXPECT_EQ(opened.song->instrument, Instrument::bass);
  EXPECT_EQ(opened.song->notes().size(), 112u);
  // Checked both ways: open strings have no finger, fretted notes have one.
  for (const TabNote& note : opened.song->notes()) EXPECT_EQ(note.fret == 0, !note.finger) << note.timeMs;
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(opened.file->path, sample("alphatab/guitarpro5/serenade.gp5"));
  // The row picked comes back as the part's index, which together with the path is enough to open
  // the same part again below.
  EXPECT_EQ(opened.file->partIndex, 2u);
  EXPECT_EQ(opened.file->partName, "Bass");

  // Known file and part: no dialog and no chooser.
  std::optional<Opened> again;
  openGuitarProFile(&screen, reader, opened.file->path, 2, [&](Opened result) { again = std::move(result); });
  ASSERT_TRUE(waitFor([&] { return again.has_value(); }, 60000));
  ASSERT_TRUE(again->song) << openFailureMessage(again->failure);
  EXPECT_EQ(again->song->title, opened.song->title);
  EXPECT_EQ(again->file->bytes, opened.file->bytes);
  // A chooser left over from the first open may still be a hidden child of the screen, so only a
  // visible one counts.
  EXPECT_FALSE(screen.findChild<TrackChooser*>() && screen.findChild<TrackChooser*>()->isVisible());

  // With no row given, open() rejects the chooser, which must end like a cancelled dialog: no song
  // and no failure.
  const Opened dismissed = open(sample("alphatab/guitarpro5/serenade.gp5"));
  EXPECT_FALSE(dismissed.song);
  EXPECT_FALSE(dismissed.failure);
}

TEST_F(OpenGuitarPro, TitlesAnUntitledSongAfterItsFile) {
  PageFolder folder;
  // The name has two dots to show that only the last suffix is dropped: my.song.gpx gives
  // "my.song".
  QFile::copy(sample("alphatab/guitarpro6/hammer.gpx"), folder.path() + "/my.song.gpx");
  const Opened opened = open(folder.path() + "/my.song.gpx");
  ASSERT_TRUE(opened.song) << openFailureMessage(opened.failure);
  EXPECT_TRUE(opened.song->title.starts_with("my.song \u2014 ")) << opened.song->title;
}

TEST_F(OpenGuitarPro, FailsWithAMessageForThePlayer) {
  QTemporaryDir folder;
  const QString huge = folder.filePath("huge.gp5");
  QFile hugeFile(huge);
  // One byte over the limit is the smallest size that must be refused.
  ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly) && hugeFile.resize(kLargestGuitarProFile + 1));
  hugeFile.close();
  const std::pair<QString, std::string> cases[] = {
      {huge, "That file is too large to be a Guitar Pro file."},
      // Tracks with strings but not a single note.
      {sample("alphatab/guitarpro5/bass-tuning.gp5"), "That file has no guitar notes."},
      {sample("README.md"), "That file is damaged or is not a Guitar Pro file."},
      {sample("no-such-file.gp5"), "That file is no longer there."},
  };
  for (const auto& [path, message] : cases) {
    const Opened opened = open(path);
    EXPECT_FALSE(opened.song) << path.toStdString();
    EXPECT_EQ(openFailureMessage(opened.failure), message) << path.toStdString();
  }
}

TEST_F(OpenGuitarPro, AnswersOnceEvenWhenTheReceiverThrows) {
  // Sets the answer by hand, since open() has its own receiver and this test needs one that
  // throws.
  files.answer = sample("alphatab/guitarpro5/serenade.gp5");
  int answers = 0;
  openGuitarPro(&screen, reader, files, [&](Opened) {
    ++answers;
    throw std::runtime_error("the receiver failed");
  });
  TrackChooser* chooser = nullptr;
  ASSERT_TRUE(waitFor([&] { return (chooser = screen.findChild<TrackChooser*>()) && chooser->isVisible(); }, 60000));
  // The receiver runs inside the emit, so its exception comes out here.
  EXPECT_THROW(emit chooser->list()->itemClicked(chooser->list()->item(0)), std::runtime_error);
  // The count goes up before the throw, so a second answer after the exception would make it 2.
  EXPECT_EQ(answers, 1);
}

TEST_F(OpenGuitarPro, GivesNothingOnceTheScreenIsHidden) {
  files.answer = sample("alphatab/guitarpro5/serenade.gp5");
  std::optional<Opened> opened;
  openGuitarPro(&screen, reader, files, [&](Opened result) { opened = std::move(result); });
  // No events run between the call above and this line, so the dialog's answer arrives when the
  // screen is already hidden.
  screen.hide();
  // The receiver must still be called, though with an empty result; a caller waiting for the
  // answer would otherwise wait forever.
  ASSERT_TRUE(waitFor([&] { return opened.has_value(); }, 60000));
  EXPECT_FALSE(opened->song);
  EXPECT_FALSE(opened->failure);
  // findChild also finds hidden widgets, so this says that no chooser exists, not just that none
  // is visible.
  EXPECT_EQ(screen.findChild<TrackChooser*>(), nullptr);
}

}  // namespace
}  // namespace kestrum
