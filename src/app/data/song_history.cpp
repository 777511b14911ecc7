/*
 * Keeps songs, their runs and each run's judged moments in an SQLite file, with one connection for
 * reading and another for a writer thread. Opening migrates and probes the file; if that fails,
 * the file is moved aside and a new one is tried, and if that fails too, writes are dropped and
 * reads come back empty. Changes are queued as jobs, which the writer runs in order, each in its
 * own transaction. Reads first wait for the queue to drain, so they see what was queued before
 * them, and they belong on the thread that opened the history.
 */
#include "app/data/song_history.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <utility>

namespace kestrum {

namespace {

// Each step takes the schema from the version before it to its own number (its index + 1).
// Version 1 kept the totals of each run; version 2 adds every judged moment.
const char* const kMigrations[][4] = {
    {"CREATE TABLE songs (id INTEGER PRIMARY KEY, path TEXT, title TEXT NOT NULL, part TEXT NOT NULL,"
     " part_index INTEGER NOT NULL, instrument TEXT NOT NULL, file_hash TEXT NOT NULL,"
     " last_opened_at INTEGER NOT NULL, UNIQUE (file_hash, part_index))",
     "CREATE TABLE runs (id INTEGER PRIMARY KEY,"
     " song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE, played_at INTEGER NOT NULL,"
     " speed REAL NOT NULL, loop_start_ms INTEGER, loop_end_ms INTEGER, hit INTEGER NOT NULL,"
     " early INTEGER NOT NULL, late INTEGER NOT NULL, missed INTEGER NOT NULL, strays INTEGER NOT NULL,"
     " best_streak INTEGER NOT NULL, on_time_share REAL NOT NULL)",
     "CREATE INDEX runs_by_song ON runs (song_id, played_at)", nullptr},
    {"CREATE TABLE judgements (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
     " bar INTEGER NOT NULL, mark TEXT NOT NULL, offset_ms REAL)",
     "CREATE INDEX judgements_by_run ON judgements (run_id)",
     "CREATE INDEX runs_by_share ON runs (song_id, on_time_share)", nullptr},
};
// migrate() uses the file's version as an index into this table, so a new step and a higher
// kSchemaVersion have to come together.
static_assert(std::size(kMigrations) == SongHistory::kSchemaVersion);

// Shared by shelf() and progress(), so the recent shares and the missed bars look back over the
// same number of runs.
constexpr int kRecentRuns = 10;
// Qt keeps connections in one registry for the whole process, and adding a name twice replaces the
// first. The counter gives each history its own pair of names.
std::atomic<int> connectionCount{0};

// An empty name covers both failures: the old file could not be moved, or no usable file could be
// opened after it was.
QString problemText(const QString& setAsideName) {
  if (setAsideName.isEmpty()) return QStringLiteral("Your song history could not be opened, so runs are not kept this time.");
  return QStringLiteral("Your song history was damaged, so a new one was started. The old file is kept as %1.")
      .arg(setAsideName);
}

// Qt binds a null string as NULL; the text columns want an empty text instead.
QString text(const QString& s) { return s.isNull() ? QString("") : s; }

bool exec(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  return query.exec(sql);
}

// Opens a connection to the file with the settings every connection needs; the file itself is
// not touched yet, so a file that turns out unusable is set aside as it was.
bool connect(const QString& name, const QString& path) {
  // SQLite leaves foreign keys off for each new connection, and without them deleting a song would
  // leave its runs and judgements behind. The busy timeout lets one connection wait up to 5000 ms
  // for a lock held by the other. On failure the name stays registered, so the caller must still
  // call disconnect().
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  db.setDatabaseName(path);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!db.open()) return false;
  // NORMAL with WAL still survives a killed program: a commit is in the log before the call returns.
  return exec(db, QStringLiteral("PRAGMA synchronous=NORMAL")) && exec(db, QStringLiteral("PRAGMA foreign_keys=ON"));
}

// WAL: the reader and the writer thread never wait for each other. Kept in the file.
bool useWal(QSqlDatabase& db) {
  QSqlQuery mode(db);
  return mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && mode.next() &&
         mode.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0;
}

void disconnect(const QString& name) {
  {
    // The handle lives in its own block because Qt wants no copies left when a connection is
    // removed. Passing false keeps database() from opening a closed connection, and an unknown
    // name gives an invalid handle, so calling this twice does no harm.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

// Reads the schema, every song and the newest run and judgement. A full check would read the
// whole file, seconds on a long history at every start; damage deeper in old runs costs only the
// reads that meet it.
bool healthy(QSqlDatabase& db) {
  for (const char* sql : {"SELECT COUNT(*) FROM sqlite_master", "SELECT COUNT(*), MAX(title) FROM songs",
                          "SELECT * FROM runs ORDER BY id DESC LIMIT 1",
                          "SELECT * FROM judgements ORDER BY rowid DESC LIMIT 1"}) {
    QSqlQuery probe(db);
    if (!probe.exec(QString::fromLatin1(sql))) return false;
    // Rows are stepped through because damage may show up only while reading. next() returns false
    // at the end and on an error alike; lastError() tells the two apart.
    while (probe.next()) {
    }
    if (probe.lastError().isValid()) return false;
  }
  return true;
}

int schemaVersion(QSqlDatabase& db) {
  QSqlQuery query(db);
  // A new file reports 0, so -1 is free to mean that the version could not be read.
  if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) return -1;
  return query.value(0).toInt();
}

bool migrate(QSqlDatabase& db) {
  const int from = schemaVersion(db);
  if (from < 0 || from > SongHistory::kSchemaVersion) return false;  // a newer Kestrum's file
  // Done before the transaction begins, as SQLite cannot switch to WAL inside one.
  if (!useWal(db)) return false;
  if (from == SongHistory::kSchemaVersion) return true;
  if (!db.transaction()) return false;
  // A file at version 1 skips step 0 and runs kMigrations[1] alone; a new file at 0 runs both. All
  // steps and the new version number share one transaction, so a failure halfway leaves the old
  // schema with its old number.
  for (int version = from; version < SongHistory::kSchemaVersion; ++version) {
    // Rows hold up to four statements, and the unused slots are null and skipped.
    for (const char* sql : kMigrations[version]) {
      if (sql && !exec(db, QString::fromLatin1(sql))) {
        db.rollback();
        return false;
      }
    }
  }
  if (!exec(db, QStringLiteral("PRAGMA user_version=%1").arg(SongHistory::kSchemaVersion))) {
    db.rollback();
    return false;
  }
  return db.commit();
}

// Moves the file and its log aside under a name with today's date; returns the new name.
QString setAside(const QString& path) {
  const QFileInfo info(path);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
  QString name;
  // The first try has no number; if that name is taken, -1, -2 and so on follow, so a file set
  // aside within the same second is not overwritten.
  for (int n = 0;; ++n) {
    name = info.completeBaseName() + "-damaged-" + stamp + (n ? QStringLiteral("-%1").arg(n) : QString()) + "." +
           info.suffix();
    if (!QFileInfo::exists(info.dir().filePath(name))) break;
  }
  const QString target = info.dir().filePath(name);
  // An empty result tells openIn() that the old file is still in place, so it does not try again.
  // The connection must be closed by now, since Windows refuses to rename an open database; open()
  // sees to that when it fails.
  if (!QFile::rename(path, target)) return {};
  // SQLite finds the log by the database's name. It may hold commits not yet in the main file, and
  // left here it would lie beside the new database.
  for (const char* side : {"-wal", "-shm"}) {
    if (QFileInfo::exists(path + side)) QFile::rename(path + side, target + side);
  }
  return name;
}

// A song is identified by its content hash and part, not by its path; the UNIQUE constraint allows
// one row at most. A failed query looks the same as an unknown song.
std::optional<qint64> songIdOf(QSqlDatabase& db, const SongKey& key) {
  QSqlQuery query(db);
  query.prepare(QStringLiteral("SELECT id FROM songs WHERE file_hash = ? AND part_index = ?"));
  query.addBindValue(key.fileHash);
  query.addBindValue(key.partIndex);
  if (!query.exec() || !query.next()) return std::nullopt;
  return query.value(0).toLongLong();
}

// Inserts or updates the song and returns its id. A known file at a new path keeps its runs.
std::optional<qint64> upsertSong(QSqlDatabase& db, const SongEntry& song, std::optional<qint64> openedAtMs) {
  QSqlQuery query(db);
  if (const auto id = songIdOf(db, song.key)) {
    // Without an opening time last_opened_at is left alone, so recording a run does not move the
    // song up the shelf.
    query.prepare(openedAtMs ? QStringLiteral("UPDATE songs SET path = ?, title = ?, part = ?, instrument = ?,"
                                              " last_opened_at = ? WHERE id = ?")
                             : QStringLiteral("UPDATE songs SET path = ?, title = ?, part = ?, instrument = ?"
                                              " WHERE id = ?"));
    // An empty path becomes NULL, which is what shelf() tests to leave out songs that have no
    // file.
    query.addBindValue(song.path.isEmpty() ? QVariant() : QVariant(song.path));
    query.addBindValue(text(song.title));
    query.addBindValue(text(song.part));
    query.addBindValue(QString::fromLatin1(nameOf(song.instrument).data()));
    if (openedAtMs) query.addBindValue(*openedAtMs);
    query.addBindValue(*id);
    if (!query.exec()) return std::nullopt;
    return id;
  }
  query.prepare(QStringLiteral("INSERT INTO songs (path, title, part, part_index, instrument, file_hash,"
                               " last_opened_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
  query.addBindValue(song.path.isEmpty() ? QVariant() : QVariant(song.path));
  query.addBindValue(text(song.title));
  query.addBindValue(text(song.part));
  query.addBindValue(song.key.partIndex);
  query.addBindValue(QString::fromLatin1(nameOf(song.instrument).data()));
  query.addBindValue(text(song.key.fileHash));
  // A song first seen through a run gets 0 and so sorts behind those that were really opened.
  query.addBindValue(openedAtMs.value_or(0));
  if (!query.exec()) return std::nullopt;
  return query.lastInsertId().toLongLong();
}

bool insertRun(QSqlDatabase& db, qint64 songId, const RunRecord& record, qint64 atMs) {
  QSqlQuery run(db);
  run.prepare(QStringLiteral("INSERT INTO runs (song_id, played_at, speed, loop_start_ms, loop_end_ms, hit, early,"
                             " late, missed, strays, best_streak, on_time_share)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  run.addBindValue(songId);
  run.addBindValue(atMs);
  run.addBindValue(record.speed);
  // A run without a loop stores NULL for both ends, which keeps it distinct from a loop starting
  // at 0 ms.
  run.addBindValue(record.loop ? QVariant(record.loop->startMs) : QVariant());
  run.addBindValue(record.loop ? QVariant(record.loop->endMs) : QVariant());
  run.addBindValue(record.counts.onTime);
  run.addBindValue(record.counts.early);
  run.addBindValue(record.counts.late);
  run.addBindValue(record.counts.missed);
  run.addBindValue(record.strays);
  run.addBindValue(record.bestStreak);
  // The share is stored ready-made, so the best run can be found in SQL and through the
  // runs_by_share index.
  run.addBindValue(record.onTimeShare());
  if (!run.exec()) return false;
  const qint64 runId = run.lastInsertId().toLongLong();
  // Prepared once and bound again by position for each moment. The run goes in first because its
  // id is needed here; a false result makes finish() roll back the totals together with the
  // moments.
  QSqlQuery moment(db);
  moment.prepare(QStringLiteral("INSERT INTO judgements (run_id, bar, mark, offset_ms) VALUES (?, ?, ?, ?)"));
  for (const JudgedMoment& m : record.moments) {
    moment.bindValue(0, runId);
    moment.bindValue(1, m.bar);
    moment.bindValue(2, QString::fromLatin1(nameOf(m.mark).data()));
    moment.bindValue(3, m.offsetMs ? QVariant(*m.offsetMs) : QVariant());
    if (!moment.exec()) return false;
  }
  return true;
}

// Reads six columns from first onwards, in the order of kSongColumns: shelf() passes 4 because
// four columns of its own come before them, lastSong() passes 0. An instrument name that is not
// recognised becomes guitar.
SongEntry entryFrom(const QSqlQuery& row, int first) {
  SongEntry song;
  song.key.fileHash = row.value(first).toString();
  song.key.partIndex = row.value(first + 1).toInt();
  song.path = row.value(first + 2).toString();
  song.title = row.value(first + 3).toString();
  song.part = row.value(first + 4).toString();
  song.instrument = instrumentNamed(row.value(first + 5).toString().toStdString()).value_or(Instrument::guitar);
  return song;
}

// Ends a writer job's transaction; a failure costs that one write and is logged.
void finish(QSqlDatabase& db, bool ok, const char* what) {
  if (ok && db.commit()) return;
  qWarning("song history: %s failed: %s", what, qPrintable(db.lastError().text()));
  db.rollback();
}

// The order is fixed by entryFrom(), which reads by position, and the s. prefix needs the query to
// name the table songs s.
constexpr const char* kSongColumns = "s.file_hash, s.part_index, s.path, s.title, s.part, s.instrument";

}  // namespace

// The colon and the letters outside a–f cannot occur in a hex digest, so this key never meets one
// from fileHashOf().
SongKey warmUpKey(Instrument instrument) {
  return {QStringLiteral("warm-up:") + QString::fromLatin1(nameOf(instrument).data()), 0};
}

QString fileHashOf(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::unique_ptr<SongHistory> SongHistory::openIn(const QString& directory) {
  std::unique_ptr<SongHistory> history(new SongHistory(QDir(directory).filePath(kFileName)));
  // SQLite creates a missing file but not a missing folder.
  QDir().mkpath(directory);
  if (!history->open()) {
    // Without a file there is nothing to move, and a second attempt would fail the same way, so it
    // is skipped.
    const QString name = QFileInfo::exists(history->path_) ? setAside(history->path_) : QString();
    const bool fresh = !name.isEmpty() && history->open();
    history->problem_ = problemText(fresh ? name : QString());
  }
  history->startWriter();
  return history;
}

SongHistory::SongHistory(QString path) : path_(std::move(path)) {
  const int n = connectionCount++;
  readName_ = QStringLiteral("kestrum-history-%1-read").arg(n);
  writeName_ = QStringLiteral("kestrum-history-%1-write").arg(n);
}

bool SongHistory::open() {
  disconnect(readName_);
  if (connect(readName_, path_)) {
    QSqlDatabase db = QSqlDatabase::database(readName_, false);
    // Migration comes first because the probes select from tables that a new file does not have
    // yet.
    if (migrate(db) && healthy(db)) {
      usable_ = true;
      return true;
    }
  }
  disconnect(readName_);
  usable_ = false;
  return false;
}

SongHistory::~SongHistory() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The writer leaves its loop only once the queue is empty, so jobs queued before destruction
  // still run. No thread exists when the history was unusable.
  if (writer_.joinable()) writer_.join();
  disconnect(readName_);
}

// Hands the message over once; later calls return an empty string.
QString SongHistory::takeProblem() { return std::exchange(problem_, QString()); }

void SongHistory::startWriter() {
  if (!usable_) return;
  writer_ = std::thread([this] { runWriter(); });
}

void SongHistory::enqueue(Job job) {
  // With no writer thread a queued job would stay forever, and flush() would never return.
  if (!usable_) return;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void SongHistory::flush() {
  std::unique_lock lock(mutex_);
  // busy_ stands for the job already taken off the queue but not yet finished.
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

// The writer has its own connection: a Qt SQL connection belongs to the thread that made it.
void SongHistory::runWriter() {
  const bool connected = connect(writeName_, path_);
  {
    QSqlDatabase db = QSqlDatabase::database(writeName_, false);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) break;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      // Runs without the lock, so other threads can queue more meanwhile. If there is no
      // connection or no transaction, the job is dropped but still counted as done, which lets
      // flush() end.
      if (connected && db.transaction()) job(db);  // each job commits or rolls back
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }
  disconnect(writeName_);
}

void SongHistory::rememberSong(const SongEntry& song, qint64 atMs) {
  enqueue([song, atMs](QSqlDatabase& db) { finish(db, upsertSong(db, song, atMs).has_value(), "remembering a song"); });
}

void SongHistory::recordRun(const SongEntry& song, const RunRecord& record, qint64 atMs) {
  // The job runs later on the writer thread, so it holds copies of the song and the record. The
  // song is inserted if it is new, in the same transaction as its run.
  enqueue([song, record, atMs](QSqlDatabase& db) {
    const auto id = upsertSong(db, song, std::nullopt);
    finish(db, id && insertRun(db, *id, record, atMs), "recording a run");
  });
}

void SongHistory::forgetSong(const SongKey& key) {
  enqueue([key](QSqlDatabase& db) {
    QSqlQuery query(db);
    // Runs and judgements go with the song through ON DELETE CASCADE.
    query.prepare(QStringLiteral("DELETE FROM songs WHERE file_hash = ? AND part_index = ?"));
    query.addBindValue(key.fileHash);
    query.addBindValue(key.partIndex);
    finish(db, query.exec(), "forgetting a song");
  });
}

std::vector<ShelfSong> SongHistory::shelf(int limit) {
  std::vector<ShelfSong> out;
  if (!usable_) return out;
  flush();
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  QSqlQuery songs(db);
  songs.setForwardOnly(true);
  // The two subqueries give NULL for a song without runs, and lastPlayedMs and bestShare then stay
  // unset.
  songs.prepare(QStringLiteral("SELECT s.id, s.last_opened_at,"
                               " (SELECT MAX(played_at) FROM runs r WHERE r.song_id = s.id),"
                               " (SELECT MAX(on_time_share) FROM runs r WHERE r.song_id = s.id), %1"
                               " FROM songs s WHERE s.path IS NOT NULL"
                               " ORDER BY s.last_opened_at DESC, s.id DESC LIMIT ?")
                    .arg(QLatin1String(kSongColumns)));
  songs.addBindValue(limit);
  if (!songs.exec()) return out;
  QSqlQuery recent(db);
  recent.setForwardOnly(true);
  // Takes the newest runs, with the id settling equal times. The list is then reversed to run
  // oldest first: 0.9, 0.7, 0.5 as read becomes 0.5, 0.7, 0.9.
  recent.prepare(QStringLiteral("SELECT on_time_share FROM runs WHERE song_id = ?"
                                " ORDER BY played_at DESC, id DESC LIMIT %1")
                     .arg(kRecentRuns));
  while (songs.next()) {
    ShelfSong row;
    row.song = entryFrom(songs, 4);
    row.openedAtMs = songs.value(1).toLongLong();
    if (!songs.value(2).isNull()) row.lastPlayedMs = songs.value(2).toLongLong();
    if (!songs.value(3).isNull()) row.bestShare = songs.value(3).toDouble();
    recent.bindValue(0, songs.value(0));
    if (recent.exec()) {
      while (recent.next()) row.recentShares.push_back(recent.value(0).toDouble());
      std::reverse(row.recentShares.begin(), row.recentShares.end());
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<SongEntry> SongHistory::lastSong() {
  if (!usable_) return std::nullopt;
  flush();
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  QSqlQuery query(db);
  // Unlike shelf(), this also counts songs stored without a path.
  if (!query.exec(QStringLiteral("SELECT %1 FROM songs s ORDER BY s.last_opened_at DESC, s.id DESC LIMIT 1")
                      .arg(QLatin1String(kSongColumns))) ||
      !query.next()) {
    return std::nullopt;
  }
  return entryFrom(query, 0);
}

SongProgress SongHistory::progress(const SongKey& key) {
  SongProgress out;
  if (!usable_) return out;
  flush();
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  const auto id = songIdOf(db, key);
  if (!id) return out;
  QSqlQuery runs(db);
  runs.setForwardOnly(true);
  runs.prepare(QStringLiteral("SELECT played_at, speed, on_time_share FROM runs WHERE song_id = ?"
                              " ORDER BY played_at, id"));
  runs.addBindValue(*id);
  if (runs.exec()) {
    while (runs.next()) {
      out.runs.push_back({runs.value(0).toLongLong(), runs.value(1).toDouble(), runs.value(2).toDouble()});
    }
  }
  QSqlQuery offsets(db);
  offsets.setForwardOnly(true);
  // Looks at the latest run alone. Ordering by rowid gives back the order in which insertRun()
  // stored the moments; those without an offset are left out.
  offsets.prepare(QStringLiteral("SELECT offset_ms FROM judgements WHERE offset_ms IS NOT NULL AND run_id ="
                                 " (SELECT id FROM runs WHERE song_id = ? ORDER BY played_at DESC, id DESC LIMIT 1)"
                                 " ORDER BY rowid"));
  offsets.addBindValue(*id);
  if (offsets.exec()) {
    while (offsets.next()) out.lastOffsetsMs.push_back(offsets.value(0).toDouble());
  }
  QSqlQuery bars(db);
  bars.setForwardOnly(true);
  // Counts misses, not runs: bar 5 missed twice in one run and once in another gives 5 with 3. The
  // word 'miss' has to match what nameOf() writes for that mark.
  bars.prepare(QStringLiteral("SELECT bar, COUNT(*) FROM judgements WHERE mark = 'miss' AND bar > 0 AND run_id IN"
                              " (SELECT id FROM runs WHERE song_id = ? ORDER BY played_at DESC, id DESC LIMIT %1)"
                              " GROUP BY bar ORDER BY bar")
                   .arg(kRecentRuns));
  bars.addBindValue(*id);
  if (bars.exec()) {
    while (bars.next()) out.missedBars.push_back({bars.value(0).toInt(), bars.value(1).toInt()});
  }
  return out;
}

BestAndLast SongHistory::bestAndLast(const SongKey& key) {
  BestAndLast out;
  if (!usable_) return out;
  flush();
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  const auto id = songIdOf(db, key);
  if (!id) return out;
  QSqlQuery query(db);
  // Shares of 0.6, 0.9 and 0.7 in playing order give a best of 0.9 and a last of 0.7. The outer
  // SELECT yields a row even without runs, so both values are tested for NULL.
  query.prepare(QStringLiteral("SELECT (SELECT MAX(on_time_share) FROM runs WHERE song_id = ?),"
                               " (SELECT on_time_share FROM runs WHERE song_id = ? ORDER BY played_at DESC, id DESC"
                               " LIMIT 1)"));
  query.addBindValue(*id);
  query.addBindValue(*id);
  if (query.exec() && query.next()) {
    if (!query.value(0).isNull()) out.best = query.value(0).toDouble();
    if (!query.value(1).isNull()) out.last = query.value(1).toDouble();
  }
  return out;
}

}  // namespace kestrum
