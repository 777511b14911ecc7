/*
 * Drives SettingsStore against real folders and compares the JSON it leaves on disk byte for byte,
 * key order and number format included. A test typically opens a store with openIn, changes
 * values, calls flush so that the pending save reaches the disk, and reads the file back. Some
 * open a second store on the same folder, to see what a restart or another running program would
 * find. Failed writes are provoked by a folder at the file's path or by SmallDisk, which skips the
 * test where it cannot be mounted.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "app/data/settings_store.h"
#include "small_disk.h"

#include <QCoreApplication>

namespace kestrum {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this has to return void; after a failed
// open the test is marked failed but the caller carries on.
void writeAll(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

TEST(SettingsStore, FirstStartHasDefaultsAndWritesOnChoice) {
  QTemporaryDir dir;
  // Neither of the two folders exists yet, so the store has to create the whole path before it can
  // save.
  auto store = SettingsStore::openIn(dir.path() + "/not/yet");
  EXPECT_FALSE(store->instrument());
  EXPECT_EQ(store->neck().name, "Ebony");
  store->setInstrument(Instrument::guitar);
  store->flush();
  EXPECT_EQ(readAll(store->filePath()), R"({"instrument":"guitar","neck":"Ebony","inputDelaysMs":{}})");
}

TEST(SettingsStore, RestoresAndKeepsOtherKeysOnChange) {
  QTemporaryDir dir;
  writeAll(dir.path() + "/settings.json",
           R"({"inputDelaysMs":{"Mic · 50":12},"neck":"Maple","instrument":"bass","extra":1})");
  auto store = SettingsStore::openIn(dir.path());
  EXPECT_EQ(store->instrument(), Instrument::bass);
  EXPECT_EQ(store->neck().name, "Maple");
  EXPECT_EQ(store->inputDelayMs("Mic · 50"), 12.0);
  EXPECT_FALSE(store->inputDelayMs("Cable · 20"));
  store->setInputDelayMs("Cable · 20", 41.0);
  store->flush();
  // The expected text also fixes the written form: delays sorted by route name, 12 read back as
  // 12.0, and the unknown key extra gone.
  EXPECT_EQ(readAll(store->filePath()),
            R"({"instrument":"bass","neck":"Maple","inputDelaysMs":{"Cable · 20":41.0,"Mic · 50":12.0}})");
}

// Steps by hand outlive the program, and their reset finds what the check measured after a restart.
TEST(SettingsStore, StepsByHandAreKeptAndTheirResetFindsTheMeasurement) {
  QTemporaryDir dir;
  {
    auto store = SettingsStore::openIn(dir.path());
    store->setInputDelayMs("Cable · 20", 40);
    store->stepInputDelayMs("Cable · 20", +1, 20);
    store->stepInputDelayMs("Cable · 20", +1, 20);
    // The last argument is the delay to step from when the route has none: 50 - 1 gives 49. The
    // other route already has 40, so its two steps give 42 and the 20 plays no part.
    store->stepInputDelayMs("Mic · 50", -1, 50);
    EXPECT_EQ(store->inputDelayMs("Cable · 20"), 42.0);
    EXPECT_EQ(store->inputDelayMs("Mic · 50"), 49.0);
  }
  // The first store was never flushed, so these values are on disk only because its destruction
  // wrote them.
  auto store = SettingsStore::openIn(dir.path());
  EXPECT_EQ(store->inputDelayMs("Cable · 20"), 42.0);
  EXPECT_TRUE(store->inputDelayStepped("Cable · 20"));
  EXPECT_EQ(store->measuredInputDelayMs("Cable · 20"), 40.0);
  EXPECT_TRUE(store->inputDelayStepped("Mic · 50"));
  EXPECT_EQ(store->measuredInputDelayMs("Mic · 50"), std::nullopt);
  store->resetInputDelayMs("Cable · 20");
  store->resetInputDelayMs("Mic · 50");
  EXPECT_EQ(store->inputDelayMs("Cable · 20"), 40.0);
  EXPECT_FALSE(store->inputDelayStepped("Cable · 20"));
  EXPECT_EQ(store->inputDelayMs("Mic · 50"), std::nullopt) << "never measured: the route's default again";
  store->flush();
  EXPECT_EQ(readAll(store->filePath()), R"({"instrument":null,"neck":"Ebony","inputDelaysMs":{"Cable · 20":40.0}})");
}

TEST(SettingsStore, DamagedFileFallsBack) {
  QTemporaryDir dir;
  writeAll(dir.path() + "/settings.json", "{\"instrument\": \"gui");
  auto store = SettingsStore::openIn(dir.path());
  EXPECT_FALSE(store->instrument());
  EXPECT_EQ(store->neck().name, "Ebony");
}

TEST(SettingsStore, LaterSavesWinAndAFailedWriteLosesNothing) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/settings.json";
  QDir().mkpath(path);  // a folder in the way: every write fails
  auto store = SettingsStore::openIn(dir.path());
  store->setInstrument(Instrument::bass);
  store->setNeck(neckThemes()[1]);
  store->flush();
  EXPECT_EQ(store->instrument(), Instrument::bass);
  QDir(path).removeRecursively();
  // Fifty changes with no flush between them: only the last value, 49, has to reach the file,
  // along with the instrument and neck set while writing failed.
  for (int i = 0; i < 50; ++i) store->setInputDelayMs("r", i);
  store->flush();
  EXPECT_EQ(readAll(path), R"({"instrument":"bass","neck":"Rosewood","inputDelaysMs":{"r":49.0}})");
}

TEST(SettingsStore, PendingSaveIsWrittenWhenTheStoreGoes) {
  QTemporaryDir dir;
  {
    auto store = SettingsStore::openIn(dir.path());
    store->setInstrument(Instrument::guitar);
  }
  EXPECT_EQ(SettingsStore::openIn(dir.path())->instrument(), Instrument::guitar);
}

// Every change made while the disk cannot take the file leaves the old file byte for byte, says
// why once, and is written with the next save that works.
TEST(SettingsStore, ADiskThatRefusesTheFileKeepsTheOldOneAndSaysSoOnce) {
  // spoil and mend return whether the disk really changed state, so a refused remount stops the
  // test.
  struct Case {
    const char* what;
    std::function<bool(SmallDisk&)> spoil, mend;
    const char* told;
  };
  const Case cases[] = {
      {"full", [](SmallDisk& d) { d.fill(); return true; }, [](SmallDisk& d) { d.free(); return true; },
       "Kestrum could not save your settings: the disk is full."},
      {"read-only", [](SmallDisk& d) { return d.setReadOnly(true); }, [](SmallDisk& d) { return d.setReadOnly(false); },
       "Kestrum could not save your settings: the disk is read-only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    auto store = SettingsStore::openIn(disk.path());
    QStringList told;
    store->onSaveProblem([&](const QString& text) { told << text; });
    store->setInstrument(Instrument::bass);
    store->setInputDelayMs("Cable · 20", 31.5);
    store->setTunerA4Hz(432);
    store->flush();
    const QByteArray before = bytesOf(store->filePath());
    // Makes sure there is a real first save; otherwise before could be "<missing>" and match a
    // file that was never written.
    ASSERT_TRUE(before.contains("bass"));

    ASSERT_TRUE(c.spoil(disk));
    // The last round, i = 39, decides what is expected after mending: 39 % 3 is 0 for Ebony, the
    // delay is 39.0, and an odd i means guitar.
    for (int i = 0; i < 40; ++i) {
      store->setNeck(neckThemes()[i % 3]);
      store->setInputDelayMs("Mic · 50", i);
      store->setInstrument(i % 2 ? Instrument::guitar : Instrument::bass);
      store->flush();  // each change its own failed write
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(bytesOf(store->filePath()), before);
    EXPECT_EQ(told, QStringList{c.told});
    EXPECT_EQ(store->instrument(), Instrument::guitar) << "the values stay as set";
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).filter("settings").size(), 1)
        << "no temporary file left behind";

    ASSERT_TRUE(c.mend(disk));
    // One new change is enough to start a save, which has to carry everything the failed writes
    // did not.
    store->setTunerA4Hz(445);
    store->flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(bytesOf(store->filePath()),
              R"({"instrument":"guitar","neck":"Ebony","inputDelaysMs":{"Cable · 20":31.5,"Mic · 50":39.0},"tunerA4Hz":445.0})");
    EXPECT_TRUE(store->saveProblem().isEmpty());
    EXPECT_EQ(told.size(), 1);
  }
}

// Two Kestrums on one settings file: a change in one never resets what the other changed.
TEST(SettingsStore, AnotherKestrumsChangesStay) {
  QTemporaryDir dir;
  auto first = SettingsStore::openIn(dir.path());
  auto second = SettingsStore::openIn(dir.path());
  first->setInstrument(Instrument::bass);
  first->setInputDelayMs("Cable · 20", 30);
  first->flush();
  second->setNeck(neckThemes()[2]);
  second->setInputDelayMs("Mic · 50", 70);
  second->flush();
  // This store was opened before the neck was changed, so saving all it had loaded would put Ebony
  // back and drop the other route's delay.
  first->setTunerA4Hz(432);
  first->flush();
  EXPECT_EQ(readAll(dir.path() + "/settings.json"),
            R"({"instrument":"bass","neck":"Maple","inputDelaysMs":{"Cable · 20":30.0,"Mic · 50":70.0},"tunerA4Hz":432.0})");
}

}  // namespace
}  // namespace kestrum
