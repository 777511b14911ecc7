/*
 * Keeps songs, their runs and their own settings in an SQLite file, with one connection for
 * reading and another on a writer thread. Opening sorts out a damaged, newer or locked file and
 * then starts the writer. Writes are queued as jobs and run in order, one transaction each; a
 * failed job stays at the front and is tried again. Reads first wait until the queued jobs have
 * been tried, so they see what was just written. mutex_ guards the queue, its counters and
 * writerOpened_, while state_, readerOpen_ and problem_ stay on the caller's side.
 */
#include "app/data/song_history.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <utility>

namespace kestrum {

namespace {

// Each step takes the schema from the version before it to its own number (its index + 1).
// Version 1 kept the totals of each run; version 2 adds every judged moment; version 3 the passes of
// a looped run; version 4 each song's own settings (the band's mix, and whatever else a song keeps).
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
    {"CREATE TABLE passes (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
     " pass INTEGER NOT NULL, speed REAL NOT NULL, hit INTEGER NOT NULL, early INTEGER NOT NULL,"
     " late INTEGER NOT NULL, missed INTEGER NOT NULL, strays INTEGER NOT NULL, on_time_share REAL NOT NULL)",
     "CREATE INDEX passes_by_run ON passes (run_id, pass)", nullptr, nullptr},
    {"CREATE TABLE song_settings (file_hash TEXT NOT NULL, part_index INTEGER NOT NULL, name TEXT NOT NULL,"
     " value TEXT NOT NULL, PRIMARY KEY (file_hash, part_index, name))",
     nullptr, nullptr, nullptr},
};
// A new version needs a new row and a higher kSchemaVersion together, or migrate would run past
// the table or skip the row.
static_assert(std::size(kMigrations) == SongHistory::kSchemaVersion);

// Shared by the shares on the shelf and the missed bars in progress().
constexpr int kRecentRuns = 10;
// Qt finds connections by name across the whole process, so each history takes a fresh number for
// its two names.
std::atomic<int> connectionCount{0};

// SQLite's primary result codes that this file tells apart.
constexpr int kSqlitePerm = 3, kSqliteBusy = 5, kSqliteLocked = 6, kSqliteReadOnly = 8, kSqliteIoErr = 10,
              kSqliteCorrupt = 11, kSqliteFull = 13, kSqliteCantOpen = 14, kSqliteAuth = 23, kSqliteNotADb = 26;

// Only SQLite's own word that the file is damaged sets it aside; everything else may pass.
bool damaged(const SqlFailure& failure) { return failure.code == kSqliteCorrupt || failure.code == kSqliteNotADb; }

SqlFailure failureOf(const QSqlError& error) {
  bool ok = false;
  // SQLite's extended codes carry the primary one in the low byte: 517, a kind of busy, gives 517
  // & 0xff = 5, which is kSqliteBusy.
  const int code = error.nativeErrorCode().toInt(&ok);
  // A failure without SQLite's code (the driver's own) is still a failure.
  return {ok && code != 0 ? code & 0xff : -1, error.databaseText().isEmpty() ? error.text() : error.databaseText()};
}

bool checked(const QSqlQuery& query, bool ok, SqlFailure* failure) {
  // The first failure is kept, so a later error that merely follows from it does not hide the
  // cause.
  if (!ok && failure && !*failure) *failure = failureOf(query.lastError());
  return ok;
}

// Without a failure pointer the error is dropped, as for a ROLLBACK whose outcome changes nothing.
bool exec(QSqlDatabase& db, const QString& sql, SqlFailure* failure = nullptr) {
  QSqlQuery query(db);
  return checked(query, query.exec(sql), failure);
}

// Why the history cannot take a write now, for the player.
QString reasonFor(const SqlFailure& failure, const QString& path) {
  // Asks about the folder, because the file itself may not exist yet.
  const QStorageInfo volume(QFileInfo(path).absolutePath());
  const bool known = volume.isValid() && volume.isReady();
  switch (failure.code) {
    case kSqliteFull:
      return QStringLiteral("the disk is full");
    case kSqliteBusy:
    case kSqliteLocked:
      return QStringLiteral("another program is using your song history");
    case kSqliteCorrupt:
    case kSqliteNotADb:
      return QStringLiteral("your song history is damaged");
    case kSqlitePerm:
    case kSqliteAuth:
      return QStringLiteral("Kestrum may not write to %1").arg(QDir::toNativeSeparators(path));
    case kSqliteReadOnly:
    case kSqliteIoErr:
    case kSqliteCantOpen:
      // These three codes can each have several causes, so the volume is asked first and the
      // code's own wording is the fallback.
      if (known && volume.isReadOnly()) return QStringLiteral("the disk is read-only");
      if (known && volume.bytesAvailable() == 0) return QStringLiteral("the disk is full");
      if (failure.code == kSqliteReadOnly) return QStringLiteral("your song history is read-only");
      if (failure.code == kSqliteIoErr) return QStringLiteral("the disk reported an error");
      return QStringLiteral("%1 cannot be opened").arg(QDir::toNativeSeparators(path));
    // Failures made up here with code -1 end in this branch too, so their text reaches the player.
    default:
      return QStringLiteral("SQLite said \"%1\"").arg(failure.text);
  }
}

// Qt binds a null string as NULL; the text columns want an empty text instead.
QString text(const QString& s) { return s.isNull() ? QString("") : s; }

// What opening the file came to.
enum class Opened { ok, damaged, newer, notNow };
// failure is filled for damaged and notNow; newer comes without one, so attempt() has to supply
// its own.
struct Opening {
  Opened kind = Opened::ok;
  SqlFailure failure;
};

Opening failedWith(const SqlFailure& failure) { return {damaged(failure) ? Opened::damaged : Opened::notNow, failure}; }

void disconnect(const QString& name) {
  {
    // The false stops Qt from opening the connection just to close it. The handle must be gone
    // before removeDatabase, which is why it lives in a block of its own: Qt treats a connection
    // with a live handle as still in use.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

// A new, empty file answers 0, so migrate starts it at the first row of the table.
std::optional<int> schemaVersion(QSqlDatabase& db, SqlFailure& failure) {
  QSqlQuery query(db);
  if (!checked(query, query.exec(QStringLiteral("PRAGMA user_version")), &failure)) return std::nullopt;
  if (!query.next()) {
    failure = failureOf(query.lastError());
    return std::nullopt;
  }
  return query.value(0).toInt();
}

// Answers the first row's first value of a pragma, or none with the failure.
std::optional<QString> pragma(QSqlDatabase& db, const QString& sql, SqlFailure& failure) {
  QSqlQuery query(db);
  if (!checked(query, query.exec(sql), &failure)) return std::nullopt;
  if (!query.next()) {
    failure = failureOf(query.lastError());
    return std::nullopt;
  }
  return query.value(0).toString();
}

// WAL: the reader and the writer thread never wait for each other. Kept in the file, so only a
// new or older file is changed (a read-only file already in WAL mode still opens).
bool useWal(QSqlDatabase& db, SqlFailure& failure) {
  const auto isWal = [](const std::optional<QString>& mode) {
    return mode && mode->compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0;
  };
  // Asks for the mode before setting it, so a file already in WAL mode is not touched.
  const std::optional<QString> mode = pragma(db, QStringLiteral("PRAGMA journal_mode"), failure);
  if (!mode) return false;
  if (isWal(mode)) return true;
  const std::optional<QString> changed = pragma(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure);
  if (!changed) return false;
  // SQLite answers with the mode now in force, so a refused change may show as the old mode and
  // not as an error.
  if (isWal(changed)) return true;
  // Reported as busy so that connectPatiently tries again.
  failure = {kSqliteBusy, QStringLiteral("the file stayed in %1 mode").arg(*changed)};
  return false;
}

// Brings the schema up to this version. The version is read again inside an immediate
// transaction: another Kestrum may have made or upgraded the file a moment ago.
Opening migrate(QSqlDatabase& db) {
  SqlFailure failure;
  const std::optional<int> seen = schemaVersion(db, failure);
  if (!seen) return failedWith(failure);
  // Comes before useWal, so that a newer file is not changed even in its journal mode.
  if (*seen > SongHistory::kSchemaVersion) return {Opened::newer, {}};
  // Has to happen before BEGIN, since SQLite cannot switch to WAL inside a transaction.
  if (!useWal(db, failure)) return failedWith(failure);
  // The usual start ends here, without taking the write lock.
  if (*seen == SongHistory::kSchemaVersion) return {};
  if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), &failure)) return failedWith(failure);
  // The reason is worked out before the rollback runs, so it still describes the step that failed.
  const auto undo = [&db](Opening why) {
    exec(db, QStringLiteral("ROLLBACK"));
    return why;
  };
  // If another Kestrum finished the upgrade while this one waited for the lock, from is already
  // the current version and the loop below does nothing.
  const std::optional<int> from = schemaVersion(db, failure);
  if (!from) return undo(failedWith(failure));
  if (*from > SongHistory::kSchemaVersion) return undo({Opened::newer, {}});
  // A file at version 2 runs rows 2 and 3, which bring it to versions 3 and 4. The null entries
  // just fill up shorter rows.
  for (int version = *from; version < SongHistory::kSchemaVersion; ++version) {
    for (const char* sql : kMigrations[version]) {
      if (sql && !exec(db, QString::fromLatin1(sql), &failure)) return undo(failedWith(failure));
    }
  }
  // The number is written in the same transaction as the tables, so a program killed halfway
  // leaves the old version with the old schema, and the next start begins again.
  if (!exec(db, QStringLiteral("PRAGMA user_version=%1").arg(SongHistory::kSchemaVersion), &failure) ||
      !exec(db, QStringLiteral("COMMIT"), &failure)) {
    return undo(failedWith(failure));
  }
  return {};
}

// Reads the schema, every song and the newest run and judgement. A full check would read the
// whole file, seconds on a long history at every start; damage deeper in old runs costs only the
// reads that meet it.
SqlFailure probe(QSqlDatabase& db) {
  SqlFailure failure;
  // MAX(title) is there to make SQLite visit the rows of songs: no index holds the title, whereas
  // a bare COUNT(*) could be answered from an index.
  for (const char* sql : {"SELECT COUNT(*) FROM sqlite_master", "SELECT COUNT(*), MAX(title) FROM songs",
                          "SELECT * FROM runs ORDER BY id DESC LIMIT 1",
                          "SELECT * FROM judgements ORDER BY rowid DESC LIMIT 1"}) {
    QSqlQuery query(db);
    if (!checked(query, query.exec(QString::fromLatin1(sql)), &failure)) return failure;
    // The values are not needed; stepping through the rows is what makes SQLite read them.
    while (query.next()) {
    }
    // next() answers false at the end and on an error alike, and lastError tells the two apart.
    if (query.lastError().isValid()) return failureOf(query.lastError());
  }
  return failure;
}

// How long a connection waits for another one's lock: the writer thread may wait; the window's
// thread (the opening at start, the reads) only briefly.
constexpr int kWriterWaitMs = 5000, kReaderWaitMs = 1000;

// Opens a connection with the settings every connection needs, brings the schema up to date
// (unless only reading) and reads a little of everything.
Opening connect(const QString& name, const QString& path, bool readOnly, int waitMs = kReaderWaitMs) {
  // The name stays registered after a failed opening too, so the caller must disconnect it before
  // using it again or giving up.
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  db.setDatabaseName(path);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(waitMs) +
                       (readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
  if (!db.open()) return failedWith(failureOf(db.lastError()));
  // foreign_keys belongs to the connection and not to the file, and SQLite normally starts with it
  // off. Without it, deleting a song would leave its runs, judgements and passes behind.
  SqlFailure failure;
  // NORMAL with WAL still survives a killed program: a commit is in the log before the call returns.
  if (!exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), &failure) ||
      !exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), &failure)) {
    return failedWith(failure);
  }
  if (!readOnly) {
    if (const Opening migrated = migrate(db); migrated.kind != Opened::ok) return migrated;
  }
  // On a read-only connection to a newer file this also shows whether the tables asked for still
  // exist; if not, openIn shows nothing from it.
  if (const SqlFailure bad = probe(db)) return failedWith(bad);
  return {};
}

// Some of SQLite's waits for another connection answer busy at once instead of waiting (a log
// that the other is just setting up, a change of journal mode): such an opening is tried again
// until two seconds have passed. A lock held longer leaves the file to the writer's retries.
Opening connectPatiently(const QString& name, const QString& path, int waitMs = kReaderWaitMs) {
  constexpr int kPatienceMs = 2000, kPauseMs = 50;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const Opening opening = connect(name, path, false, waitMs);
    const int code = opening.failure.code;
    // The time is looked at after a try, not during it: a writer whose first try waited its full
    // 5000 ms is already past the 2000 and does not try again here.
    if (opening.kind != Opened::notNow || (code != kSqliteBusy && code != kSqliteLocked) ||
        waited.elapsed() >= kPatienceMs) {
      return opening;
    }
    // Frees the name, because connect adds it anew.
    disconnect(name);
    QThread::msleep(kPauseMs);
  }
}

// Moves the file and its log aside under a name with today's date; returns the new name.
QString setAside(const QString& path) {
  const QFileInfo info(path);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
  QString name;
  // A file x.db becomes x-damaged-STAMP.db; if that name is taken, x-damaged-STAMP-1.db is next,
  // so an earlier kept file is not overwritten.
  for (int n = 0;; ++n) {
    name = info.completeBaseName() + "-damaged-" + stamp + (n ? QStringLiteral("-%1").arg(n) : QString()) + "." +
           info.suffix();
    if (!QFileInfo::exists(info.dir().filePath(name))) break;
  }
  const QString target = info.dir().filePath(name);
  // The main file goes first: if it cannot be moved, the log stays beside it and the null name
  // tells openIn that nothing changed.
  if (!QFile::rename(path, target)) return {};
  // SQLite finds the log by the file's name. Left behind, it would lie beside the new file, and
  // the old one would lack the commits that are only in the log.
  for (const char* side : {"-wal", "-shm"}) {
    if (QFileInfo::exists(path + side)) QFile::rename(path + side, target + side);
  }
  return name;
}

// None means either an unknown song or a failed query; a caller that must tell them apart passes
// failure and looks at it.
std::optional<qint64> songIdOf(QSqlDatabase& db, const SongKey& key, SqlFailure* failure = nullptr) {
  QSqlQuery query(db);
  query.prepare(QStringLiteral("SELECT id FROM songs WHERE file_hash = ? AND part_index = ?"));
  query.addBindValue(key.fileHash);
  query.addBindValue(key.partIndex);
  if (!checked(query, query.exec(), failure) || !query.next()) return std::nullopt;
  return query.value(0).toLongLong();
}

// Inserts or updates the song and returns its id. A known file at a new path keeps its runs.
std::optional<qint64> upsertSong(QSqlDatabase& db, const SongEntry& song, std::optional<qint64> openedAtMs,
                                 SqlFailure& failure) {
  QSqlQuery query(db);
  const auto known = songIdOf(db, song.key, &failure);
  // Without this check a failed lookup would pass for an unknown song and go on to the insert.
  if (failure) return std::nullopt;
  if (const auto id = known) {
    // Without an opening time, as when a run is recorded, last_opened_at keeps its value. The
    // bindings below must follow the same choice, since the time stands between the instrument and
    // the id.
    query.prepare(openedAtMs ? QStringLiteral("UPDATE songs SET path = ?, title = ?, part = ?, instrument = ?,"
                                              " last_opened_at = ? WHERE id = ?")
                             : QStringLiteral("UPDATE songs SET path = ?, title = ?, part = ?, instrument = ?"
                                              " WHERE id = ?"));
    // An empty path is stored as NULL, which keeps the song off the shelf while lastSong can still
    // find it.
    query.addBindValue(song.path.isEmpty() ? QVariant() : QVariant(song.path));
    query.addBindValue(text(song.title));
    query.addBindValue(text(song.part));
    // fromLatin1 reads up to a zero byte, so nameOf has to answer with views of zero-terminated
    // names.
    query.addBindValue(QString::fromLatin1(nameOf(song.instrument).data()));
    if (openedAtMs) query.addBindValue(*openedAtMs);
    query.addBindValue(*id);
    if (!checked(query, query.exec(), &failure)) return std::nullopt;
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
  // A song first met through a run gets 0 and sorts behind songs with a real opening time until
  // rememberSong sets one.
  query.addBindValue(openedAtMs.value_or(0));
  if (!checked(query, query.exec(), &failure)) return std::nullopt;
  return query.lastInsertId().toLongLong();
}

// Runs inside the transaction of attempt(), so a false halfway through takes back the run along
// with the moments and passes already inserted.
bool insertRun(QSqlDatabase& db, qint64 songId, const RunRecord& record, qint64 atMs, SqlFailure& failure) {
  QSqlQuery run(db);
  run.prepare(QStringLiteral("INSERT INTO runs (song_id, played_at, speed, loop_start_ms, loop_end_ms, hit, early,"
                             " late, missed, strays, best_streak, on_time_share)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  run.addBindValue(songId);
  run.addBindValue(atMs);
  run.addBindValue(record.speed);
  // Both loop columns are NULL for a run without a loop.
  run.addBindValue(record.loop ? QVariant(record.loop->startMs) : QVariant());
  run.addBindValue(record.loop ? QVariant(record.loop->endMs) : QVariant());
  run.addBindValue(record.counts.onTime);
  run.addBindValue(record.counts.early);
  run.addBindValue(record.counts.late);
  run.addBindValue(record.counts.missed);
  run.addBindValue(record.strays);
  run.addBindValue(record.bestStreak);
  run.addBindValue(record.onTimeShare());
  if (!checked(run, run.exec(), &failure)) return false;
  // The moments and passes refer to this id, so the run has to be inserted before them.
  const qint64 runId = run.lastInsertId().toLongLong();
  QSqlQuery moment(db);
  // Prepared once and bound again for each moment, which spares SQLite parsing the statement for
  // every row.
  moment.prepare(QStringLiteral("INSERT INTO judgements (run_id, bar, mark, offset_ms) VALUES (?, ?, ?, ?)"));
  for (const JudgedMoment& m : record.moments) {
    moment.bindValue(0, runId);
    moment.bindValue(1, m.bar);
    moment.bindValue(2, QString::fromLatin1(nameOf(m.mark).data()));
    // A moment without an offset is stored as NULL, and progress() leaves it out of the offsets.
    moment.bindValue(3, m.offsetMs ? QVariant(*m.offsetMs) : QVariant());
    if (!checked(moment, moment.exec(), &failure)) return false;
  }
  QSqlQuery pass(db);
  pass.prepare(QStringLiteral("INSERT INTO passes (run_id, pass, speed, hit, early, late, missed, strays,"
                              " on_time_share) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  for (std::size_t i = 0; i < record.passes.size(); ++i) {
    const PassScore& p = record.passes[i];
    // Passes count from 1, so index 0 is stored as pass 1. The order of the values must match the
    // column list above.
    const QVariant values[] = {runId,          static_cast<int>(i + 1), p.speed,   p.counts.onTime, p.counts.early,
                               p.counts.late, p.counts.missed,         p.strays,  p.onTimeShare()};
    for (int v = 0; v < static_cast<int>(std::size(values)); ++v) pass.bindValue(v, values[v]);
    if (!checked(pass, pass.exec(), &failure)) return false;
  }
  return true;
}

// first is the column where kSongColumns begins in the row: 4 in shelf(), 0 in lastSong(). The
// order read here must match that list.
SongEntry entryFrom(const QSqlQuery& row, int first) {
  SongEntry song;
  song.key.fileHash = row.value(first).toString();
  song.key.partIndex = row.value(first + 1).toInt();
  song.path = row.value(first + 2).toString();
  song.title = row.value(first + 3).toString();
  song.part = row.value(first + 4).toString();
  // A name this version does not know falls back to guitar, so the song still shows.
  song.instrument = instrumentNamed(row.value(first + 5).toString().toStdString()).value_or(Instrument::guitar);
  return song;
}

// Queries using this list must call the songs table s.
constexpr const char* kSongColumns = "s.file_hash, s.part_index, s.path, s.title, s.part, s.instrument";

}  // namespace

SongKey warmUpKey(Instrument instrument) {
  // The colon keeps these keys apart from those of files, whose hashes are hex digits only.
  return {QStringLiteral("warm-up:") + QString::fromLatin1(nameOf(instrument).data()), 0};
}

// A song is known by its file's content, so a moved or renamed file keeps its runs while an edited
// one counts as a new song.
QString fileHashOf(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::unique_ptr<SongHistory> SongHistory::openIn(const QString& directory) {
  std::unique_ptr<SongHistory> history(new SongHistory(QDir(directory).filePath(kFileName)));
  SongHistory& h = *history;
  // SQLite makes a missing file but not a missing folder.
  QDir().mkpath(directory);
  Opening opening = connectPatiently(h.readName_, h.path_);
  if (opening.kind == Opened::damaged) {
    // The connection must be closed before the file is renamed: Windows refuses to rename a file
    // that SQLite holds open.
    disconnect(h.readName_);
    const QString name = setAside(h.path_);
    // If the file could not be moved, opening still says damaged and the switch below leaves the
    // history waiting.
    if (!name.isEmpty()) {
      opening = connectPatiently(h.readName_, h.path_);
      // The message is set only once the new file is open; otherwise the switch below gives its
      // own reason.
      if (opening.kind == Opened::ok) {
        h.problem_ =
            QStringLiteral("Your song history was damaged, so a new one was started. The old file is kept as %1.").arg(name);
      }
    }
  }
  switch (opening.kind) {
    case Opened::ok:
      h.state_ = State::keeping;
      h.readerOpen_ = true;
      break;
    case Opened::newer:
      // Left exactly as it is: read through a read-only connection, or not at all.
      disconnect(h.readName_);
      h.state_ = State::readOnly;
      // Opening read-only skips migrate, so neither the schema nor the journal mode of the newer
      // file is touched.
      h.readerOpen_ = connect(h.readName_, h.path_, true).kind == Opened::ok;
      if (!h.readerOpen_) disconnect(h.readName_);
      h.problem_ = h.readerOpen_ ? QStringLiteral("Your song history was written by a newer Kestrum: it is shown as it is,"
                                                  " and runs are not kept.")
                                 : QStringLiteral("Your song history was written by a newer Kestrum, so it is left as it"
                                                  " is and runs are not kept.");
      break;
    case Opened::damaged:  // and it could not even be moved aside
    case Opened::notNow:
      disconnect(h.readName_);
      // Runs queue up in memory while the writer keeps trying, and reading() opens the reader once
      // the writer has got through.
      h.state_ = State::waiting;
      h.problem_ = QStringLiteral("Your song history cannot be opened now: %1. Runs are kept until it can be.")
                       .arg(reasonFor(opening.failure, h.path_));
      break;
  }
  // Started last, when state_ is settled and any setting aside or upgrade by the reader's
  // connection is over.
  h.startWriter();
  return history;
}

// home_ lives on the thread that makes the history, so the queued Saved calls arrive there and
// need that thread's event loop.
SongHistory::SongHistory(QString path) : path_(std::move(path)), home_(std::make_unique<QObject>()) {
  const int n = connectionCount++;
  readName_ = QStringLiteral("kestrum-history-%1-read").arg(n);
  writeName_ = QStringLiteral("kestrum-history-%1-write").arg(n);
}

SongHistory::~SongHistory() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The writer tries the queue one last time before it ends; jobs that fail then are lost. In
  // read-only state no thread was started, hence the check.
  if (writer_.joinable()) writer_.join();
  // The reading connection is closed here because it belongs to this side and not to the writer
  // thread.
  disconnect(readName_);
}

// Hands the message over once; a second call answers an empty string.
QString SongHistory::takeProblem() { return std::exchange(problem_, QString()); }

void SongHistory::startWriter() {
  if (state_ == State::readOnly) return;
  writer_ = std::thread([this] { runWriter(); });
}

void SongHistory::enqueue(Body body, Saved saved) {
  if (state_ == State::readOnly) {
    if (saved) {
      // The job is dropped, but its caller still hears of it, and as a queued call, so saved does
      // not run inside enqueue.
      QMetaObject::invokeMethod(
          home_.get(), [saved] { saved(QStringLiteral("your song history was written by a newer Kestrum")); },
          Qt::QueuedConnection);
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(body), std::move(saved)});
    // Counts jobs whose first outcome is not yet known; flush() and the writer's wait both rest on
    // it.
    ++untried_;
  }
  wake_.notify_all();
}

void SongHistory::flush() {
  std::unique_lock lock(mutex_);
  // Waits for a first try of the queued jobs, not for success: failed ones may still be in the
  // queue afterwards. busy_ also covers a retry that is under way.
  idle_.wait(lock, [this] { return untried_ == 0 && !busy_; });
}

std::size_t SongHistory::waitingWrites() {
  flush();
  std::lock_guard lock(mutex_);
  // After the flush, what remains are writes that failed and wait for another try.
  return jobs_.size();
}

// With the lock held.
void SongHistory::tell(Job& job, const QString& failure) {
  // Only the first outcome is told. A job that failed once and is written later succeeds silently,
  // and untried_ falls just once for it.
  if (job.told) return;
  job.told = true;
  --untried_;
  if (!job.saved) return;
  // saved is copied into the call because the job may have left the queue by the time the call
  // runs.
  QMetaObject::invokeMethod(home_.get(), [saved = job.saved, failure] { saved(failure); }, Qt::QueuedConnection);
}

// One job in one immediate transaction: the write lock is taken before anything is read, so two
// writers wait for each other instead of failing on what the other changed meanwhile.
SqlFailure SongHistory::attempt(Job& job, bool& connected) {
  // The connection is made here and not in the constructor, so that it belongs to the writer
  // thread.
  if (!connected) {
    const Opening opening = connectPatiently(writeName_, path_, kWriterWaitMs);
    if (opening.kind != Opened::ok) {
      disconnect(writeName_);
      // A newer file comes without a failure, and an empty one would pass for a successful write.
      return opening.kind == Opened::newer ? SqlFailure{-1, QStringLiteral("a newer Kestrum's file")} : opening.failure;
    }
    connected = true;
    std::lock_guard lock(mutex_);
    // Tells reading() that the file can be opened now.
    writerOpened_ = true;
  }
  QSqlDatabase db = QSqlDatabase::database(writeName_, false);
  SqlFailure failure;
  // Each BEGIN may itself wait up to 5000 ms, so a lock held throughout costs about 15 seconds. A
  // body can run more than once and must not rely on what an earlier try left behind.
  for (int tries = 0; tries < 3; ++tries) {
    failure = {};
    if (exec(db, QStringLiteral("BEGIN IMMEDIATE"), &failure)) {
      // Only a successful COMMIT counts; a body that fails or a commit that is refused goes on to
      // the rollback.
      if (job.body(db, failure) && exec(db, QStringLiteral("COMMIT"), &failure)) return {};
      exec(db, QStringLiteral("ROLLBACK"));
    }
    if (failure.code != kSqliteBusy && failure.code != kSqliteLocked) break;
  }
  // A body may answer false without giving a reason; the writer takes an empty failure for
  // success, so one is filled in.
  if (!failure) failure = {-1, QStringLiteral("the write was refused")};
  return failure;
}

// The writer has its own connection: a Qt SQL connection belongs to the thread that made it.
// Jobs run in order; one that fails stays first in the queue, and those behind it wait with it
// for the next job or the retry time.
void SongHistory::runWriter() {
  bool connected = false;
  bool stuck = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Looks at untried_ and not at the queue: jobs that have already failed stay queued, and
    // waiting for an empty queue would make the loop spin.
    const auto ready = [this] { return untried_ > 0 || stopping_; };
    if (stuck) {
      // A new job, the end or kRetryMs ends this wait, and the queue is then tried again from its
      // front.
      wake_.wait_for(lock, std::chrono::milliseconds(kRetryMs), ready);
    } else {
      wake_.wait(lock, ready);
    }
    if (jobs_.empty() && stopping_) break;
    // Read before the queue is worked through. If the end is asked for during that work, ready is
    // still true and one more round follows as the last try.
    const bool lastTry = stopping_;
    stuck = false;
    while (!jobs_.empty()) {
      // Only this thread takes jobs out, so the front stays in place while the lock is open. jobs_
      // must be a container whose push_back keeps references valid.
      Job& job = jobs_.front();
      // Set before the lock opens, so flush() cannot return in the middle of the attempt.
      busy_ = true;
      lock.unlock();
      const SqlFailure failure = attempt(job, connected);
      if (failure && connected) {
        // The file may have gone or been moved meanwhile: the next try opens it anew.
        disconnect(writeName_);
        connected = false;
      }
      lock.lock();
      busy_ = false;
      if (failure) {
        qWarning("song history: a write waits: %s", qPrintable(failure.text));
        const QString why = reasonFor(failure, path_);
        // With A, B and C queued and B failing, A is gone, and B and C are both told why. untried_
        // is then 0, so flush() returns and the loop goes into its timed wait.
        for (Job& waiting : jobs_) tell(waiting, why);
        stuck = true;
        break;
      }
      // Has to come before pop_front, which destroys the job.
      tell(job, {});
      jobs_.pop_front();
    }
    // Comes after a failure too, since a flush ends with the first try whatever its outcome.
    idle_.notify_all();
    if (lastTry) break;
  }
  lock.unlock();
  // Closed on this thread, which made the connection.
  if (connected) disconnect(writeName_);
}

void SongHistory::rememberSong(const SongEntry& song, qint64 atMs) {
  // Passing atMs is what moves the song to the front of the shelf; recordRun passes none.
  enqueue([song, atMs](QSqlDatabase& db, SqlFailure& failure) { return upsertSong(db, song, atMs, failure).has_value(); });
}

void SongHistory::recordRun(const SongEntry& song, const RunRecord& record, qint64 atMs, Saved saved) {
  enqueue(
      [song, record, atMs](QSqlDatabase& db, SqlFailure& failure) {
        // The song is written along with the run, so a run is kept even for a song that was never
        // remembered or was forgotten meanwhile.
        const auto id = upsertSong(db, song, std::nullopt, failure);
        return id && insertRun(db, *id, record, atMs, failure);
      },
      std::move(saved));
}

void SongHistory::forgetSong(const SongKey& key) {
  enqueue([key](QSqlDatabase& db, SqlFailure& failure) {
    // Deleting the song takes its runs, judgements and passes along through the cascades.
    // song_settings has no link to songs, so it needs a delete of its own.
    for (const QString& table : {QStringLiteral("songs"), QStringLiteral("song_settings")}) {
      QSqlQuery query(db);
      query.prepare(QStringLiteral("DELETE FROM %1 WHERE file_hash = ? AND part_index = ?").arg(table));
      query.addBindValue(key.fileHash);
      query.addBindValue(key.partIndex);
      if (!checked(query, query.exec(), &failure)) return false;
    }
    return true;
  });
}

void SongHistory::keepSongSetting(const SongKey& key, const QString& name, const QString& value) {
  enqueue([key, name, value](QSqlDatabase& db, SqlFailure& failure) {
    QSqlQuery query(db);
    // No row in songs is needed for this. A second value under the same song and name replaces the
    // first.
    query.prepare(QStringLiteral("INSERT INTO song_settings (file_hash, part_index, name, value) VALUES (?, ?, ?, ?)"
                                 " ON CONFLICT (file_hash, part_index, name) DO UPDATE SET value = excluded.value"));
    query.addBindValue(key.fileHash);
    query.addBindValue(key.partIndex);
    query.addBindValue(name);
    query.addBindValue(value);
    return checked(query, query.exec(), &failure);
  });
}

std::optional<QString> SongHistory::songSetting(const SongKey& key, const QString& name) {
  // Because reading() flushes first, a value just given to keepSongSetting is found here if its
  // write worked.
  if (!reading()) return std::nullopt;
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  QSqlQuery query(db);
  query.prepare(QStringLiteral("SELECT value FROM song_settings WHERE file_hash = ? AND part_index = ? AND name = ?"));
  query.addBindValue(key.fileHash);
  query.addBindValue(key.partIndex);
  query.addBindValue(name);
  if (!query.exec() || !query.next()) return std::nullopt;
  return query.value(0).toString();
}

// Reads go through the reader's connection; a file that could not be opened at start is opened
// for reading once the writer has managed to.
bool SongHistory::reading() {
  // Lets a read see the writes queued before it. The caller is held up while the writer tries
  // them, even when the file is locked.
  flush();
  if (readerOpen_) return true;
  if (state_ != State::waiting) return false;
  {
    std::lock_guard lock(mutex_);
    // Until the writer has opened the file once, a try here would most likely just spend the
    // caller's time waiting.
    if (!writerOpened_) return false;
  }
  // If this fails, the state stays waiting and the next read tries again.
  if (connect(readName_, path_, false).kind != Opened::ok) {
    disconnect(readName_);
    return false;
  }
  readerOpen_ = true;
  state_ = State::keeping;
  return true;
}

std::vector<ShelfSong> SongHistory::shelf(int limit) {
  std::vector<ShelfSong> out;
  if (!reading()) return out;
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  QSqlQuery songs(db);
  songs.setForwardOnly(true);
  // Columns 0 to 3 are the id, the opening time, the last run and the best share; the song's own
  // columns follow from 4, where entryFrom starts.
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
  recent.prepare(QStringLiteral("SELECT on_time_share FROM runs WHERE song_id = ?"
                                " ORDER BY played_at DESC, id DESC LIMIT %1")
                     .arg(kRecentRuns));
  while (songs.next()) {
    ShelfSong row;
    row.song = entryFrom(songs, 4);
    row.openedAtMs = songs.value(1).toLongLong();
    // MAX over no runs is NULL, so a song that was never played keeps lastPlayedMs and bestShare
    // unset.
    if (!songs.value(2).isNull()) row.lastPlayedMs = songs.value(2).toLongLong();
    if (!songs.value(3).isNull()) row.bestShare = songs.value(3).toDouble();
    recent.bindValue(0, songs.value(0));
    if (recent.exec()) {
      while (recent.next()) row.recentShares.push_back(recent.value(0).toDouble());
      // The query takes the newest ten, newest first: 0.9, 0.7, 0.5 turns into 0.5, 0.7, 0.9, so
      // the latest run stands last.
      std::reverse(row.recentShares.begin(), row.recentShares.end());
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<SongEntry> SongHistory::lastSong() {
  if (!reading()) return std::nullopt;
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  QSqlQuery query(db);
  // Has no condition on the path, unlike shelf(), so a song stored without one can be the answer.
  if (!query.exec(QStringLiteral("SELECT %1 FROM songs s ORDER BY s.last_opened_at DESC, s.id DESC LIMIT 1")
                      .arg(QLatin1String(kSongColumns))) ||
      !query.next()) {
    return std::nullopt;
  }
  return entryFrom(query, 0);
}

SongProgress SongHistory::progress(const SongKey& key) {
  SongProgress out;
  if (!reading()) return out;
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  const auto id = songIdOf(db, key);
  if (!id) return out;
  QSqlQuery runs(db);
  runs.setForwardOnly(true);
  // Runs come oldest first; the id settles the order of runs with the same time.
  runs.prepare(QStringLiteral("SELECT played_at, speed, on_time_share,"
                              " (SELECT COUNT(*) FROM passes p WHERE p.run_id = r.id),"
                              " (SELECT MAX(on_time_share) FROM passes p WHERE p.run_id = r.id),"
                              " (SELECT on_time_share FROM passes p WHERE p.run_id = r.id ORDER BY pass DESC LIMIT 1)"
                              " FROM runs r WHERE song_id = ? ORDER BY played_at, id"));
  runs.addBindValue(*id);
  if (runs.exec()) {
    while (runs.next()) {
      RunPoint point;
      point.playedAtMs = runs.value(0).toLongLong();
      point.speed = runs.value(1).toDouble();
      point.share = runs.value(2).toDouble();
      point.passes = runs.value(3).toInt();
      // Without passes the two subqueries give NULL, so bestPass and lastPass stay as they were
      // made.
      if (point.passes > 0) point.bestPass = runs.value(4).toDouble(), point.lastPass = runs.value(5).toDouble();
      out.runs.push_back(point);
    }
  }
  QSqlQuery offsets(db);
  offsets.setForwardOnly(true);
  // Takes the newest run alone. The rowid order is the order in which insertRun stored the
  // moments.
  offsets.prepare(QStringLiteral("SELECT offset_ms FROM judgements WHERE offset_ms IS NOT NULL AND run_id ="
                                 " (SELECT id FROM runs WHERE song_id = ? ORDER BY played_at DESC, id DESC LIMIT 1)"
                                 " ORDER BY rowid"));
  offsets.addBindValue(*id);
  if (offsets.exec()) {
    while (offsets.next()) out.lastOffsetsMs.push_back(offsets.value(0).toDouble());
  }
  QSqlQuery bars(db);
  bars.setForwardOnly(true);
  // Counts missed moments and not runs: two misses in bar 5 in each of three runs give 6. The text
  // 'miss' must match the name insertRun stores for a missed mark.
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
  if (!reading()) return out;
  QSqlDatabase db = QSqlDatabase::database(readName_, false);
  const auto id = songIdOf(db, key);
  if (!id) return out;
  QSqlQuery query(db);
  // The outer SELECT gives one row even for a song without runs; its two values are then NULL, and
  // best and last stay unset.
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
