/*
 * Checks that chosen settings reach a JSON file in a folder the test supplies and come back from
 * it. Values go in through the setters, flush forces the pending save, and the file's exact bytes
 * are then compared. One test leaves flush out, because there the store's destruction has to write
 * the save.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/data/settings_store.h"

namespace kestrum {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function, and on failure it leaves just this helper, not the calling
// test.
void writeAll(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

TEST(SettingsStore, FirstStartHasDefaultsAndWritesOnChoice) {
  QTemporaryDir dir;
  auto store = SettingsStore::openIn(dir.path() + "/not/yet");
  EXPECT_FALSE(store->instrument());
  EXPECT_EQ(store->neck().name, "Ebony");
  store->setInstrument(Instrument::guitar);
  store->flush();
  // The bytes are compared whole, so key order and spacing count, and the unchosen default neck is
  // written too.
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
  // The integer 12 returns as 12.0, delays are ordered by name rather than by insertion, and the
  // unknown key "extra" is not carried over.
  EXPECT_EQ(readAll(store->filePath()),
            R"({"instrument":"bass","neck":"Maple","inputDelaysMs":{"Cable · 20":41.0,"Mic · 50":12.0}})");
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
  for (int i = 0; i < 50; ++i) store->setInputDelayMs("r", i);
  store->flush();
  // Instrument and neck were set while writing was impossible, yet they appear here, so a later
  // save carries the whole state. The last of the fifty delays is 49.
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

}  // namespace
}  // namespace kestrum
