/*
 * Starts the whole KestrumApp on a settings store in a temporary folder and checks which screen it
 * shows. With no stored instrument the chooser comes first, and a click on a card stores the
 * choice and swaps in the practice screen under a cross-fade. With a stored instrument the
 * practice screen is there at once. The last case makes saving impossible and follows the failure
 * to the practice screen's snack bar.
 */
#include "app/kestrum_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>

#include "app/screens/instrument_chooser.h"
#include "app/screens/practice_screen.h"
#include "screens/screen_fixture.h"

namespace kestrum {
namespace {

using testing::settingsFileOf;

TEST(KestrumApp, FirstStartChoosesThenFadesIntoPractice) {
  QTemporaryDir dir;
  KestrumApp app(SettingsStore::openIn(dir.path()));
  ASSERT_TRUE(testing::showActive(app));
  ASSERT_TRUE(qobject_cast<InstrumentChooser*>(app.screen()));

  QTest::mouseClick(app.findChild<InstrumentCard*>("choose-guitar"), Qt::LeftButton);
  // The whole file is compared, so the neck and the empty delay map show what is written beside
  // the choice.
  EXPECT_EQ(settingsFileOf(app.store()), R"({"instrument":"guitar","neck":"Ebony","inputDelaysMs":{}})");
  auto* practice = qobject_cast<PracticeScreen*>(app.screen());
  ASSERT_TRUE(practice);
  EXPECT_EQ(practice->songRun().timeline().song().instrument, Instrument::guitar);
  // The chooser's last picture fades out over the practice screen, then goes.
  EXPECT_TRUE(app.findChild<QWidget*>("cross-fade"));
  // The fade runs in the event loop, so the test waits for its widget to disappear, for 3 seconds
  // at most.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !app.findChild<QWidget*>("cross-fade"); }, 3000));
  EXPECT_FALSE(app.findChild<InstrumentChooser*>());
}

TEST(KestrumApp, StoredInstrumentSkipsTheChooser) {
  QTemporaryDir dir;
  // This store lives for one statement, so the choice has to be in the file before the app opens a
  // second store on the same folder.
  SettingsStore::openIn(dir.path())->setInstrument(Instrument::bass);
  KestrumApp app(SettingsStore::openIn(dir.path()));
  auto* practice = qobject_cast<PracticeScreen*>(app.screen());
  ASSERT_TRUE(practice);
  EXPECT_EQ(practice->songRun().timeline().song().instrument, Instrument::bass);
  EXPECT_FALSE(app.findChild<InstrumentChooser*>());
}

// The chooser cannot say it; the practice screen that follows says once that the choice was not saved.
TEST(KestrumApp, ASettingsFileThatCannotBeSavedIsToldOnThePracticeScreen) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("settings.json"));  // a folder in the way: every save fails
  KestrumApp app(SettingsStore::openIn(dir.path()));
  ASSERT_TRUE(testing::showActive(app));
  QTest::mouseClick(app.findChild<InstrumentCard*>("choose-guitar"), Qt::LeftButton);
  // Forces the save to be tried now, so that its failure is known before the snack bar is awaited.
  app.store().flush();
  auto* practice = qobject_cast<PracticeScreen*>(app.screen());
  ASSERT_TRUE(practice);
  auto* snack = practice->findChild<QLabel*>("snack-bar");
  ASSERT_TRUE(QTest::qWaitFor([&] { return snack->isVisible(); }, 3000));
  EXPECT_EQ(snack->text(), "Kestrum could not save your settings: a folder is in the way of the file.");
  EXPECT_EQ(practice->songRun().timeline().song().instrument, Instrument::guitar) << "the choice holds meanwhile";
}

}  // namespace
}  // namespace kestrum
