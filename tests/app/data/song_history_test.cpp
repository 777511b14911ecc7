/*
 * Drives SongHistory against real SQLite files and checks the outcome through its own queries as
 * well as through RawFile, a separate plain connection. Runs are handed over with recordRun, flush
 * gets the waiting writes attempted, and processEvents lets the callbacks arrive, each with an
 * empty string for success or the reason for failure. Damaged, locked, newer and unwritable files
 * are set up first, then opened with openIn to see what is said, what is kept and what is left
 * untouched. Two tests start this same binary again as child processes, chosen by an environment
 * variable and a gtest filter, to share a file or to be killed while writing.
 */
#include "app/data/song_history.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <QDate>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <functional>

namespace kestrum {
namespace {

// Hashes the name's bytes as if they were the file's content, so equal names and parts give equal
// keys, and no file has to exist at the path.
SongEntry fileSong(const QString& name, int part = 0) {
  return {{fileHashOf(name.toUtf8()), part}, "/songs/" + name + ".gp5", name, "Lead", Instrument::guitar};
}

// Builds a run of 100 notes whose first count is the share on time and whose last count is the
// rest: 0.55 gives {55, 0, 0, 45}. Rounding matters because a product such as 0.29 * 100 lies just
// below 29 in floating point and a plain cast would cut it to 28.
RunRecord runWith(double share, double speed = 1.0, std::vector<JudgedMoment> moments = {}) {
  RunRecord r;
  r.speed = speed;
  const int onTime = static_cast<int>(std::lround(share * 100));
  r.counts = {onTime, 0, 0, 100 - onTime};
  r.moments = std::move(moments);
  return r;
}

// Records one run and waits for what the history says of it.
QStringList recordAndWait(SongHistory& history, const SongEntry& song, qint64 atMs) {
  // A list rather than one string, so a callback that never came or came twice shows up in the
  // caller's comparison. An empty string in it means the run was saved.
  QStringList saved;
  history.recordRun(song, runWith(0.5, 1.0, {{1, ScoreMark::hit, 2.0}}), atMs,
                    [&saved](const QString& failure) { saved << failure; });
  // The order matters: flush gets the write attempted, then processEvents delivers the answer.
  // Both must happen before the return, because the callback holds a reference to the local list.
  history.flush();
  QCoreApplication::processEvents();
  return saved;
}

// Runs SQL on the file from outside the history, as another program would.
class RawFile {
 public:
  // Qt keeps connections in a registry by name, and adding one under a name in use replaces the
  // old one. The counter gives each RawFile its own entry, so several can be open in one test.
  explicit RawFile(const QString& path) : name_(QStringLiteral("raw-%1").arg(++count_)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    db.open();
  }
  ~RawFile() {
    // The handle is a temporary that is gone before removeDatabase runs; Qt warns when a
    // connection is removed while a handle to it still exists. Passing false keeps the lookup from
    // opening the connection.
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
  }
  // Gives the first column of the first row. Failed SQL and an empty result both give an invalid
  // QVariant, which toInt turns into 0, so an expected count above zero also proves that the query
  // ran.
  QVariant value(const QString& sql) {
    QSqlQuery query(QSqlDatabase::database(name_, false));
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
  }
  bool exec(const QString& sql) {
    QSqlQuery query(QSqlDatabase::database(name_, false));
    return query.exec(sql);
  }

 private:
  static inline int count_ = 0;
  QString name_;
};

TEST(SongHistory, AFreshFolderGetsTheWholeSchemaInWalMode) {
  QTemporaryDir dir;
  auto history = SongHistory::openIn(dir.path() + "/new");
  EXPECT_TRUE(history->keeping());
  EXPECT_TRUE(history->takeProblem().isEmpty());
  EXPECT_EQ(history->filePath(), dir.path() + "/new/history.db");
  history->recordRun(fileSong("riff"), runWith(0.5, 1.0, {{3, ScoreMark::late, 95.0}, {4, ScoreMark::miss, {}}}), 1000);
  history->flush();
  RawFile raw(history->filePath());
  EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), SongHistory::kSchemaVersion);
  // WAL mode is stored in the database file, so this separate connection sees what the history
  // chose.
  EXPECT_EQ(raw.value("PRAGMA journal_mode").toString(), "wal");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM judgements").toInt(), 2);
  EXPECT_EQ(raw.value("SELECT mark FROM judgements WHERE offset_ms = 95").toString(), "late");
}

// The first version kept songs and run totals only.
bool makeFirstVersion(RawFile& raw) {
  // Leaves user_version alone, so callers set it to 1 themselves. The && chain stops at the first
  // statement that fails and returns false.
  return raw.exec("CREATE TABLE songs (id INTEGER PRIMARY KEY, path TEXT, title TEXT NOT NULL, part TEXT NOT NULL,"
                  " part_index INTEGER NOT NULL, instrument TEXT NOT NULL, file_hash TEXT NOT NULL,"
                  " last_opened_at INTEGER NOT NULL, UNIQUE (file_hash, part_index))") &&
         raw.exec("CREATE TABLE runs (id INTEGER PRIMARY KEY, song_id INTEGER NOT NULL REFERENCES songs(id)"
                  " ON DELETE CASCADE, played_at INTEGER NOT NULL, speed REAL NOT NULL, loop_start_ms INTEGER,"
                  " loop_end_ms INTEGER, hit INTEGER NOT NULL, early INTEGER NOT NULL, late INTEGER NOT NULL,"
                  " missed INTEGER NOT NULL, strays INTEGER NOT NULL, best_streak INTEGER NOT NULL,"
                  " on_time_share REAL NOT NULL)") &&
         raw.exec("CREATE INDEX runs_by_song ON runs (song_id, played_at)");
}

TEST(SongHistory, AFirstVersionFileIsMigratedAndKeepsItsRuns) {
  QTemporaryDir dir;
  const SongEntry song = fileSong("old");
  {
    // The block closes this connection before the history opens the file to upgrade it.
    RawFile raw(dir.filePath("history.db"));
    ASSERT_TRUE(makeFirstVersion(raw));
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO songs VALUES (1, '/songs/old.gp5', 'old', 'Lead', 0, 'guitar', '%1', 5)")
                             .arg(song.key.fileHash)));
    ASSERT_TRUE(raw.exec("INSERT INTO runs VALUES (1, 1, 100, 0.75, NULL, NULL, 3, 0, 0, 1, 0, 3, 0.75)"));
    ASSERT_TRUE(raw.exec("INSERT INTO runs VALUES (2, 1, 150, 0.7, NULL, NULL, 1, 0, 0, 1, 0, 1, 0.5)"));
    ASSERT_TRUE(raw.exec("PRAGMA user_version=1"));
  }
  auto history = SongHistory::openIn(dir.path());
  EXPECT_TRUE(history->takeProblem().isEmpty());
  history->recordRun(song, runWith(0.9, 0.55, {{1, ScoreMark::hit, -12.0}}), 200);
  // There is no flush after recordRun, so progress itself has to take in a run that was only just
  // handed over.
  const SongProgress progress = history->progress(song.key);
  ASSERT_EQ(progress.runs.size(), 3u);
  EXPECT_DOUBLE_EQ(progress.runs[0].share, 0.75);
  EXPECT_DOUBLE_EQ(progress.runs[2].share, 0.9);
  // The old runs' speeds in tenths read as they were, beside a new run's twentieth.
  EXPECT_EQ((std::vector<double>{progress.runs[0].speed, progress.runs[1].speed, progress.runs[2].speed}),
            (std::vector<double>{0.75, 0.7, 0.55}));
  // Version one stored no judgements, so the only timing there can be comes from the run just
  // recorded.
  EXPECT_EQ(progress.lastOffsetsMs, std::vector<double>{-12.0});
  RawFile raw(history->filePath());
  EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), SongHistory::kSchemaVersion);
}

TEST(SongHistory, ShelfListsFilesNewestFirstWithTheirRunsAndKnowsAMovedFile) {
  QTemporaryDir dir;
  auto history = SongHistory::openIn(dir.path());
  // Opening times run from 100 to 151, so a higher number in the title means opened more recently.
  for (int i = 0; i < 52; ++i) history->rememberSong(fileSong(QStringLiteral("song %1").arg(i)), 100 + i);
  history->rememberSong({warmUpKey(Instrument::bass), {}, "Warm-up", "", Instrument::bass}, 500);
  // The shares are 0, 0.05 and so on up to 0.55, played at 1000 to 1011. The shelf keeps the last
  // ten, i = 2 to 11, which is why the recent shares start at 0.10 and end at 0.55.
  for (int i = 0; i < 12; ++i) history->recordRun(fileSong("song 3"), runWith(i / 20.0), 1000 + i);
  history->rememberSong(fileSong("song 3"), 600);  // opened again: to the front

  const std::vector<ShelfSong> shelf = history->shelf();
  ASSERT_EQ(shelf.size(), 50u) << "warm-ups are not files; the two oldest fall off";
  EXPECT_EQ(shelf[0].song, fileSong("song 3"));
  EXPECT_EQ(shelf[0].lastPlayedMs, 1011);
  EXPECT_DOUBLE_EQ(*shelf[0].bestShare, 0.55);
  ASSERT_EQ(shelf[0].recentShares.size(), 10u);
  EXPECT_DOUBLE_EQ(shelf[0].recentShares.front(), 0.10);
  EXPECT_DOUBLE_EQ(shelf[0].recentShares.back(), 0.55);
  EXPECT_EQ(shelf[1].song.title, "song 51");
  EXPECT_FALSE(shelf[1].lastPlayedMs);
  // Behind song 3 come songs 51 down to 2 without 3, which is 49 of them and fills the 50 places;
  // songs 0 and 1 are left out.
  EXPECT_EQ(shelf.back().song.title, "song 2");
  EXPECT_EQ(history->lastSong(), fileSong("song 3"));

  // The same bytes at another path are the same song, runs and all; another part is another song.
  SongEntry moved = fileSong("song 3");
  moved.path = "/elsewhere/renamed.gp5";
  history->rememberSong(moved, 700);
  history->rememberSong(fileSong("song 3", 1), 701);
  // The other part was opened at 701 and the moved file at 700, so the moved one is second.
  EXPECT_EQ(history->shelf(2)[1].song.path, "/elsewhere/renamed.gp5");
  EXPECT_EQ(history->progress(moved.key).runs.size(), 12u);
  EXPECT_TRUE(history->progress(fileSong("song 3", 1).key).runs.empty());

  history->forgetSong(moved.key);
  EXPECT_TRUE(history->progress(moved.key).runs.empty());
  // With the extra part 53 songs were known; forgetting one leaves 52, so the list is still full.
  EXPECT_EQ(history->shelf().size(), 50u);
  EXPECT_EQ(history->lastSong(), fileSong("song 3", 1));
}

TEST(SongHistory, ProgressHasEveryRunTheLastTimingsAndTheBarsMissedInTheLastTen) {
  QTemporaryDir dir;
  auto history = SongHistory::openIn(dir.path());
  const SongEntry song = fileSong("riff");
  EXPECT_FALSE(history->bestAndLast(song.key).best);
  // Bar 7 missed in an old run only; bar 2 in the last ten, twice in one of them.
  history->recordRun(song, runWith(0.2, 0.5, {{7, ScoreMark::miss, {}}}), 10);
  for (int i = 0; i < 10; ++i) {
    std::vector<JudgedMoment> moments = {{1, ScoreMark::hit, 5.0 + i}, {2, ScoreMark::miss, {}}};
    if (i == 4) moments.push_back({2, ScoreMark::miss, {}});
    if (i == 9) moments.push_back({3, ScoreMark::early, -100.0});
    history->recordRun(song, runWith(0.5 + i / 100.0, i % 2 ? 1.0 : 0.7, moments), 20 + i);
  }
  const SongProgress p = history->progress(song.key);
  ASSERT_EQ(p.runs.size(), 11u);
  EXPECT_DOUBLE_EQ(p.runs[0].speed, 0.5);
  EXPECT_EQ(p.runs[10].playedAtMs, 29);
  // Only the last run counts, i = 9: its hit has 5 + 9 = 14 and its early note -100. The miss has
  // no offset and adds nothing.
  EXPECT_EQ(p.lastOffsetsMs, (std::vector<double>{14.0, -100.0}));
  // Bar 2 is missed once in each of the ten runs and once more at i = 4, so 11: misses are
  // counted, not runs. Bar 3 was early, which is not a miss.
  EXPECT_EQ(p.missedBars, (std::vector<BarMisses>{{2, 11}}));
  const BestAndLast figures = history->bestAndLast(song.key);
  EXPECT_DOUBLE_EQ(*figures.best, 0.59);
  EXPECT_DOUBLE_EQ(*figures.last, 0.59);
}

TEST(SongHistory, ALoopedRunKeepsItsPassesBestAndLast) {
  QTemporaryDir dir;
  auto history = SongHistory::openIn(dir.path());
  const SongEntry song = fileSong("riff");
  history->recordRun(song, runWith(0.5), 10);
  RunRecord looped = runWith(0.7, 0.8);
  looped.loop = LoopRange{1200, 3600};
  // Each pass holds its speed, its counts and its strays. The shares on time are 6, 9 and 7 of 10,
  // so the best pass is 0.9 and the last 0.7; the early note in the second pass does not count as
  // on time. The run's own share stays 0.7 from its own counts, though the passes together would
  // give 22 of 30.
  looped.passes = {{0.7, {6, 0, 0, 4}, 1}, {0.8, {9, 1, 0, 0}, 0}, {0.8, {7, 0, 0, 3}, 2}};
  history->recordRun(song, looped, 20);
  const SongProgress p = history->progress(song.key);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[0].passes, 0);
  EXPECT_FALSE(p.runs[0].bestPass);
  EXPECT_EQ(p.runs[1].passes, 3);
  EXPECT_DOUBLE_EQ(p.runs[1].share, 0.7);
  EXPECT_DOUBLE_EQ(*p.runs[1].bestPass, 0.9);
  EXPECT_DOUBLE_EQ(*p.runs[1].lastPass, 0.7);
  // Strays add up to 1 + 0 + 2 = 3. The temporary RawFile lives until the end of the statement, so
  // the connection is still open for the query.
  EXPECT_EQ(RawFile(history->filePath()).value("SELECT SUM(strays) FROM passes").toInt(), 3);
}

// A file SQLite calls damaged is moved aside with the date in its name, and a new one is made.
TEST(SongHistory, AnUnusableFileIsSetAsideOnce) {
  struct Case {
    const char* what;
    // Must return void for the ASSERT macros inside the lambdas, which leave only the lambda when
    // they fail.
    std::function<void(const QString& path)> spoil;
  };
  const Case cases[] = {
      {"not a database", [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // These bytes do not begin with SQLite's header text, so the file cannot be read as a
         // database at all.
         file.write(QByteArray(8192, 'x'));
       }},
      {"a table's page overwritten", [](const QString& path) {
         { SongHistory::openIn(QFileInfo(path).path())->recordRun(fileSong("a"), runWith(0.5), 1); }
         // The history in the braces above is already destroyed, so its run has been written and
         // the file closed before it is overwritten.
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // The offset below counts on pages of 4096 bytes, SQLite's default. The file must be
         // longer than one page, or the write would add to the file instead of damaging it.
         ASSERT_GT(file.size(), 4096);
         file.seek(4096);  // the header of the second page, the songs table's
         file.write(QByteArray(16, '\xff'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("history.db");
    c.spoil(path);
    QFile spoiled(path);
    ASSERT_TRUE(spoiled.open(QIODevice::ReadOnly));
    const QByteArray before = spoiled.readAll();
    spoiled.close();

    // Nothing is queried before the checks below, so openIn itself has to notice the damage, even
    // when the file's first page is intact.
    auto history = SongHistory::openIn(dir.path());
    EXPECT_TRUE(history->keeping());
    const QString problem = history->takeProblem();
    EXPECT_TRUE(problem.startsWith("Your song history was damaged, so a new one was started.")) << problem.toStdString();
    EXPECT_TRUE(history->takeProblem().isEmpty()) << "said once";
    const QStringList aside = QDir(dir.path()).entryList({"history-damaged-" + QDate::currentDate().toString("yyyy-MM-dd") + "-*.db"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(problem.contains(aside[0]));
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file set aside must hold the very bytes that were there, damage included, so that
    // something could still be recovered from it.
    EXPECT_EQ(kept.readAll(), before);
    history->recordRun(fileSong("b"), runWith(0.5), 2);
    EXPECT_EQ(history->progress(fileSong("b").key).runs.size(), 1u);
  }
}

TEST(SongHistory, AFolderThatCannotHoldTheFileKeepsNothingAndStillWorks) {
  QTemporaryDir dir;
  QFile blocker(dir.filePath("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  auto history = SongHistory::openIn(dir.filePath("data"));
  EXPECT_FALSE(history->keeping());
  EXPECT_EQ(history->takeProblem(), QStringLiteral("Your song history cannot be opened now: %1 cannot be opened. Runs are"
                                                   " kept until it can be.").arg(dir.filePath("data/history.db")));
  const QStringList saved = recordAndWait(*history, fileSong("a"), 1);
  // The callback gets the bare reason, while takeProblem above wraps the same reason in a sentence
  // for the user.
  EXPECT_EQ(saved, QStringList{dir.filePath("data/history.db") + " cannot be opened"});
  // With no file to read from, queries answer at once with nothing, and the waiting run does not
  // appear in them.
  EXPECT_TRUE(history->shelf().empty());
  EXPECT_FALSE(history->lastSong());
  EXPECT_EQ(history->waitingWrites(), 1u) << "kept for when the folder can hold it";
}

// Another program holding the file at start is no damage: the history waits for it.
TEST(SongHistory, AFileAnotherProgramHoldsIsLeftAloneAndUsedOnceFree) {
  QTemporaryDir dir;
  const SongEntry song = fileSong("old");
  // Held by pointer so that the connection can be closed in the middle of the test.
  auto holder = std::make_unique<RawFile>(dir.filePath("history.db"));
  ASSERT_TRUE(makeFirstVersion(*holder));  // not in WAL mode yet: a lock keeps readers out too
  ASSERT_TRUE(holder->exec(QStringLiteral("INSERT INTO songs VALUES (1, '/songs/old.gp5', 'old', 'Lead', 0, 'guitar',"
                                          " '%1', 5)").arg(song.key.fileHash)));
  ASSERT_TRUE(holder->exec("PRAGMA user_version=1"));
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(holder->exec("INSERT INTO runs VALUES (1, 1, 100, 0.75, NULL, NULL, 3, 0, 0, 1, 0, 3, 0.75)"));

  // The lock is released further down by this same thread, so openIn has to give up on it and
  // return; waiting until the file was free would never end.
  auto history = SongHistory::openIn(dir.path());
  EXPECT_FALSE(history->keeping());
  EXPECT_EQ(history->takeProblem(), "Your song history cannot be opened now: another program is using your song"
                                    " history. Runs are kept until it can be.");
  EXPECT_EQ(QDir(dir.path()).entryList({"*damaged*"}), QStringList{});

  ASSERT_TRUE(holder->exec("COMMIT"));
  holder.reset();
  // Nothing reopens the history explicitly: recording the run has to open the file, upgrade it
  // from version one and then save.
  EXPECT_EQ(recordAndWait(*history, song, 200), QStringList{""});
  // One run is the holder's, committed after the history had first tried the file, and the other
  // is the one just recorded.
  EXPECT_EQ(history->progress(song.key).runs.size(), 2u);
  EXPECT_TRUE(history->keeping());
}

TEST(SongHistory, ANewerKestrumsFileIsLeftAsItIsAndOnlyRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("history.db");
  {
    auto made = SongHistory::openIn(dir.path());
    made->rememberSong(fileSong("kept"), 10);
  }
  { RawFile(path).exec(QStringLiteral("PRAGMA user_version=%1").arg(SongHistory::kSchemaVersion + 1)); }
  // Taken after the version was raised by one, which is all that makes this file newer.
  const QByteArray before = bytesOf(path);

  auto history = SongHistory::openIn(dir.path());
  EXPECT_FALSE(history->keeping());
  EXPECT_EQ(history->takeProblem(),
            "Your song history was written by a newer Kestrum: it is shown as it is, and runs are not kept.");
  ASSERT_EQ(history->shelf().size(), 1u);
  EXPECT_EQ(history->shelf()[0].song, fileSong("kept"));
  // Unlike with a locked file, no later success is promised here: the run is refused, and the
  // callback says why.
  EXPECT_EQ(recordAndWait(*history, fileSong("kept"), 20), QStringList{"your song history was written by a newer Kestrum"});
  // This call reports nothing back, so a write by it could only show in the comparison of bytes
  // below.
  history->rememberSong(fileSong("other"), 30);
  // The history is destroyed first, so that anything it would still write on closing is part of
  // the comparison.
  history.reset();
  EXPECT_EQ(bytesOf(path), before);
  EXPECT_EQ(QDir(dir.path()).entryList({"*damaged*"}), QStringList{});
}

// A full disk, at start or during a session, or a read-only one never sets an intact history aside:
// the file stays byte for byte, each run says why it was not saved, and every run is written
// once the disk can take it.
TEST(SongHistory, ADiskThatRefusesWritesKeepsTheFileAndTheRunsForLater) {
  // atStart says whether the disk is spoiled before the history is opened or while it is in use.
  // reason is the bare text that both the callbacks and the opening problem must carry.
  struct Case {
    const char* what;
    bool atStart;
    std::function<bool(SmallDisk&)> spoil, mend;
    const char* reason;
  };
  const auto full = [](SmallDisk& d) { d.fill(); return true; };
  const auto freed = [](SmallDisk& d) { d.free(); return true; };
  const auto readOnly = [](SmallDisk& d) { return d.setReadOnly(true); };
  const auto writable = [](SmallDisk& d) { return d.setReadOnly(false); };
  const Case cases[] = {{"full at start", true, full, freed, "the disk is full"},
                        {"full during the session", false, full, freed, "the disk is full"},
                        // A disk cannot be made read-only under a file open for writing.
                        {"read-only at start", true, readOnly, writable, "the disk is read-only"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const QString path = disk.path() + "/history.db";
    {
      auto made = SongHistory::openIn(disk.path());
      for (int i = 0; i < 3; ++i) made->recordRun(fileSong("a"), runWith(0.5, 1.0, {{1, ScoreMark::hit, 2.0}}), i);
    }
    // The history that made the file is closed by now. SQLite copies the WAL into the database
    // when the last connection closes, so these bytes include the three runs.
    const QByteArray before = bytesOf(path);

    std::unique_ptr<SongHistory> history;
    // Opened while the disk still works, so that the failure meets a history already in use.
    if (!c.atStart) history = SongHistory::openIn(disk.path());
    ASSERT_TRUE(c.spoil(disk));
    if (c.atStart) {
      history = SongHistory::openIn(disk.path());
      EXPECT_EQ(history->takeProblem(),
                QStringLiteral("Your song history cannot be opened now: %1. Runs are kept until it can be.").arg(c.reason));
    }
    QStringList saved;
    for (int i = 0; i < 4; ++i) saved += recordAndWait(*history, fileSong("a"), 100 + i);
    // Each run is told the reason itself, unlike the settings store, which speaks up once for many
    // failed saves.
    EXPECT_EQ(saved, QStringList(4, c.reason));
    EXPECT_EQ(history->waitingWrites(), 4u);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(QDir(disk.path()).entryList({"*damaged*"}), QStringList{});

    ASSERT_TRUE(c.mend(disk));
    EXPECT_EQ(recordAndWait(*history, fileSong("a"), 200), QStringList{""}) << "with the four before it";
    EXPECT_EQ(history->waitingWrites(), 0u);
    // Three runs from the start, four that were refused and kept waiting, and the last one make
    // eight.
    EXPECT_EQ(history->progress(fileSong("a").key).runs.size(), 8u);
    EXPECT_TRUE(history->takeProblem().isEmpty());
  }
}

// Used by both halves: each child records this many runs, and the parent expects twice as many in
// the file.
constexpr int kRunsEach = 5;

// The child half of the next test: one Kestrum's history, recording a few runs as it starts.
TEST(SongHistoryChild, RecordsBesideAnother) {
  // The variable is set only by the parent test, so in an ordinary run of all tests this one
  // skips.
  const QString folder = qEnvironmentVariable("KESTRUM_HISTORY_PAIR");
  if (folder.isEmpty()) GTEST_SKIP() << "started by TwoKestrumsAtOnceLoseNothing";
  auto history = SongHistory::openIn(folder);
  int saved = 0;
  for (int n = 0; n < kRunsEach; ++n) {
    history->rememberSong(fileSong("shared"), n);
    history->recordRun(fileSong("shared"), runWith(0.5, 1.0, {{1, ScoreMark::hit, 1.0}}), n,
                       [&saved](const QString& failure) { saved += failure.isEmpty(); });
  }
  history->flush();
  QCoreApplication::processEvents();
  // The parent looks for this exact text, "saved 5 problem []" when all went well, so the format
  // has to change in both places together.
  std::printf("saved %d problem [%s]\n", saved, qPrintable(history->takeProblem()));
}

// Two Kestrums started together on one history, on a new home and on a first-version file that
// both want to upgrade: nothing is set aside, nothing is said, and every run of both is there.
TEST(SongHistory, TwoKestrumsAtOnceLoseNothing) {
  // Whether the two collide depends on timing, hence twenty rounds. Even rounds start from an
  // empty folder, odd ones from a first-version file.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir dir;
    if (round % 2) {
      RawFile raw(dir.filePath("history.db"));
      ASSERT_TRUE(makeFirstVersion(raw));
      ASSERT_TRUE(raw.exec("PRAGMA user_version=1"));
    }
    std::unique_ptr<QProcess> children[2];
    for (auto& child : children) {
      child = std::make_unique<QProcess>();
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("KESTRUM_HISTORY_PAIR", dir.path());
      child->setProcessEnvironment(env);
      // Both children are started before either is waited for, otherwise they would run one after
      // the other and never meet.
      child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SongHistoryChild.RecordsBesideAnother"});
    }
    for (auto& child : children) {
      ASSERT_TRUE(child->waitForFinished(60000));
      const QString out = QString::fromUtf8(child->readAllStandardOutput());
      EXPECT_TRUE(out.contains(QStringLiteral("saved %1 problem []").arg(kRunsEach))) << out.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"*damaged*"}), QStringList{});
    RawFile raw(dir.filePath("history.db"));
    // Five runs from each child make ten, with one judgement per run. Both use the same song key,
    // so there must be a single song row.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM runs").toInt(), 2 * kRunsEach);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM judgements").toInt(), 2 * kRunsEach);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM songs").toInt(), 1);
  }
}

// So many judgement rows make each run's transaction long, which makes it likely that the kill
// lands inside one.
constexpr int kMomentsPerRun = 3000;

// The child half of the next test: records runs until it is killed, telling each commit.
TEST(SongHistoryChild, RecordsRunsUntilKilled) {
  const QString folder = qEnvironmentVariable("KESTRUM_HISTORY_CHILD");
  if (folder.isEmpty()) GTEST_SKIP() << "started by KilledWhileWritingLosesAtMostThatRun";
  auto history = SongHistory::openIn(folder);
  const RunRecord run = runWith(0.5, 1.0, std::vector<JudgedMoment>(kMomentsPerRun, {1, ScoreMark::hit, 3.0}));
  for (int n = 1;; ++n) {
    history->recordRun(fileSong("a"), run, n);
    // The number is printed only after flush has returned, so the parent never hears of a run
    // before its write was attempted.
    history->flush();
    std::printf("committed %d\n", n);
    // Output to a pipe is buffered in blocks; without this the parent would get the lines late and
    // in bulk.
    std::fflush(stdout);
  }
}

TEST(SongHistory, KilledWhileWritingLosesAtMostThatRun) {
  QTemporaryDir dir;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRUM_HISTORY_CHILD", dir.path());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SongHistoryChild.RecordsRunsUntilKilled"});
  ASSERT_TRUE(child.waitForStarted(5000));
  int committed = 0;
  QByteArray out;
  // The loop also ends when nothing arrives for 20 seconds or the child dies; the assertion after
  // it then fails and shows the output so far.
  while (committed < 5 && child.waitForReadyRead(20000)) {
    out += child.readAllStandardOutput();
    const qsizetype at = out.lastIndexOf("committed ");
    // 10 is the length of "committed ". If the read stopped right after the word, the number is
    // empty, toInt gives 0 and the loop reads on.
    if (at >= 0) committed = out.mid(at + 10).split('\n').front().toInt();
  }
  ASSERT_GE(committed, 5) << out.toStdString();
  child.kill();  // SIGKILL, most likely inside the next run's transaction
  child.waitForFinished(5000);

  // The child had no chance to close the file, so opening has to recover from what it left,
  // without calling it damage.
  auto history = SongHistory::openIn(dir.path());
  EXPECT_TRUE(history->takeProblem().isEmpty());
  const std::size_t runs = history->progress(fileSong("a").key).runs.size();
  EXPECT_GE(runs, static_cast<std::size_t>(committed));
  // The child goes on recording between the last line read and the kill, so the file may hold more
  // runs than were told; two more are allowed.
  EXPECT_LE(runs, static_cast<std::size_t>(committed) + 2);
  RawFile raw(history->filePath());
  // Every whole run brings exactly 3000 rows, so 6 runs must give 18000; a run saved in part would
  // break the equality.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM judgements").toLongLong(),
            static_cast<qint64>(runs) * kMomentsPerRun) << "no run is there in part";
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

TEST(SongHistory, EachSongKeepsItsOwnSettingsUntilForgotten) {
  QTemporaryDir dir;
  // The first two share a file hash and differ only in the part, so settings have to be kept by
  // both. None of these songs is ever passed to rememberSong: a setting can be kept without that.
  const SongKey riff{"aaa", 0}, riffBass{"aaa", 1}, other{"bbb", 0};
  {
    auto history = SongHistory::openIn(dir.path());
    history->keepSongSetting(riff, "mix", "first");
    history->keepSongSetting(riff, "mix", "second");
    history->keepSongSetting(riffBass, "mix", "bass");
    history->keepSongSetting(riff, "speed", "0.75");
    // Keeping a value under a name already used replaces the earlier one, and it can be read back
    // without a flush.
    EXPECT_EQ(history->songSetting(riff, "mix"), QString("second"));
    EXPECT_EQ(history->songSetting(other, "mix"), std::nullopt);
  }
  // The first history was closed without a flush, so these reads show that its destruction wrote
  // the settings.
  auto history = SongHistory::openIn(dir.path());
  EXPECT_EQ(history->songSetting(riff, "mix"), QString("second"));
  EXPECT_EQ(history->songSetting(riffBass, "mix"), QString("bass"));
  EXPECT_EQ(history->songSetting(riff, "speed"), QString("0.75"));
  // Forgetting takes all settings of this one key with it, but leaves the other part of the same
  // file alone.
  history->forgetSong(riff);
  EXPECT_EQ(history->songSetting(riff, "mix"), std::nullopt);
  EXPECT_EQ(history->songSetting(riff, "speed"), std::nullopt);
  EXPECT_EQ(history->songSetting(riffBass, "mix"), QString("bass"));
}

}  // namespace
}  // namespace kestrum
