#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/models/instrument.h"
#include "core/music/run_record.h"

class QObject;
class QSqlDatabase;

namespace kestrum {

// Who a song is in the history: the content of its file (a moved file is still the same song) and
// the part chosen from it. A built-in warm-up has the hash "warm-up:" and its instrument's name.
struct SongKey {
  QString fileHash;
  int partIndex = 0;
  bool operator==(const SongKey&) const = default;
};

SongKey warmUpKey(Instrument instrument);
// Hex SHA-256 of a file's bytes.
QString fileHashOf(const QByteArray& bytes);

struct SongEntry {
  SongKey key;
  QString path;  // empty for a warm-up
  QString title;
  QString part;
  Instrument instrument = Instrument::guitar;
  bool operator==(const SongEntry&) const = default;
};

// One row of the song shelf.
struct ShelfSong {
  SongEntry song;
  qint64 openedAtMs = 0;
  std::optional<qint64> lastPlayedMs;
  std::optional<double> bestShare;
  std::vector<double> recentShares;  // on-time shares of the last ten runs, oldest first
};

struct RunPoint {
  qint64 playedAtMs = 0;
  double speed = 1.0;
  double share = 0;
  int passes = 0;  // of a looped run; none for a song played through
  std::optional<double> bestPass;
  std::optional<double> lastPass;
};

struct BarMisses {
  int bar = 0;  // from 1
  int count = 0;
  bool operator==(const BarMisses&) const = default;
};

// What the progress view shows for one song and part.
struct SongProgress {
  std::vector<RunPoint> runs;              // oldest first
  std::vector<double> lastOffsetsMs;       // the good marks of the last run
  std::vector<BarMisses> missedBars;       // over the last ten runs, by bar
};

struct BestAndLast {
  std::optional<double> best;
  std::optional<double> last;
};

// Why a statement of the history failed: SQLite's primary result code and its words.
struct SqlFailure {
  int code = 0;  // 0 while nothing failed
  QString text;
  explicit operator bool() const { return code != 0; }
};

// Every song opened and every run recorded, in one SQLite file beside the settings. Reads run on
// the caller's thread; writes are queued to one writer thread, one immediate transaction per call,
// in order. Reads first wait until every queued write has been tried, so they see those that worked.
// A write that cannot be done now (a full disk, a file another program holds, a file that could not
// be opened at start) stays queued, in order, and is tried again with the next write and every few
// seconds; the file may be shared with another Kestrum.
class SongHistory {
 public:
  static constexpr int kSchemaVersion = 4;
  static constexpr const char* kFileName = "history.db";
  // How long a write that could not be done waits before it is tried again by itself.
  static constexpr int kRetryMs = 10'000;

  // Never fails. Only a file that SQLite reports as damaged is moved aside and a new one made; a
  // file written by a newer Kestrum is left as it is and only read; a file that cannot be opened
  // now is left alone, and the runs wait for it in memory.
  static std::unique_ptr<SongHistory> openIn(const QString& directory);
  ~SongHistory();
  SongHistory(const SongHistory&) = delete;
  SongHistory& operator=(const SongHistory&) = delete;

  const QString& filePath() const { return path_; }
  // The file is open for reading and writing.
  bool keeping() const { return state_ == State::keeping; }
  // What to tell the player about a file that could not be used, once; empty when all was well.
  QString takeProblem();

  // How a write went: empty when it is in the file, else why not ("the disk is full"). Called
  // once, on the thread that opened the history, unless the history is gone by then.
  using Saved = std::function<void(const QString& failure)>;

  void rememberSong(const SongEntry& song, qint64 atMs);
  void recordRun(const SongEntry& song, const RunRecord& record, qint64 atMs, Saved saved = {});
  // Forgets the song's runs and its own settings.
  void forgetSong(const SongKey& key);
  // One setting of one song (the band's mix as "mix"), as text the caller encodes; a later value
  // replaces it. A read sees every value kept before it.
  void keepSongSetting(const SongKey& key, const QString& name, const QString& value);
  std::optional<QString> songSetting(const SongKey& key, const QString& name);
  // Blocks until every queued write has been tried once.
  void flush();
  // Writes that are kept in memory until the file can take them.
  std::size_t waitingWrites();

  // The most recently opened songs with a file, newest first.
  std::vector<ShelfSong> shelf(int limit = 50);
  // The song opened last, warm-ups included.
  std::optional<SongEntry> lastSong();
  SongProgress progress(const SongKey& key);
  BestAndLast bestAndLast(const SongKey& key);

 private:
  enum class State { keeping, readOnly, waiting };
  using Body = std::function<bool(QSqlDatabase&, SqlFailure&)>;
  struct Job {
    Body body;
    Saved saved;
    bool told = false;
  };

  explicit SongHistory(QString path);
  bool openReader();
  bool reading();
  void startWriter();
  void enqueue(Body body, Saved saved = {});
  void runWriter();
  SqlFailure attempt(Job& job, bool& connected);
  void tell(Job& job, const QString& failure);

  QString path_;
  QString readName_;
  QString writeName_;
  State state_ = State::waiting;
  bool readerOpen_ = false;
  QString problem_;
  std::unique_ptr<QObject> home_;  // where the writer's news is delivered

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::size_t untried_ = 0;  // queued jobs not yet tried since they came
  bool busy_ = false;
  bool writerOpened_ = false;  // the writer has the file open, so the reader may try again
  bool stopping_ = false;
  std::thread writer_;

};

}  // namespace kestrum
