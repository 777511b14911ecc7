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

// Every song opened and every run recorded, in one SQLite file beside the settings. Reads run on
// the caller's thread; writes are queued to one writer thread, one transaction per call, in order.
// Reads first wait for the queued writes, so they always see them.
class SongHistory {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr const char* kFileName = "history.db";

  // Never fails: a file that cannot be used is moved aside and a new one made; when even that
  // fails, the history keeps nothing this session.
  static std::unique_ptr<SongHistory> openIn(const QString& directory);
  ~SongHistory();
  SongHistory(const SongHistory&) = delete;
  SongHistory& operator=(const SongHistory&) = delete;

  const QString& filePath() const { return path_; }
  bool keeping() const { return usable_; }
  // What to tell the player about a file that could not be used, once; empty when all was well.
  QString takeProblem();

  void rememberSong(const SongEntry& song, qint64 atMs);
  void recordRun(const SongEntry& song, const RunRecord& record, qint64 atMs);
  void forgetSong(const SongKey& key);
  // Blocks until every queued write is done.
  void flush();

  // The most recently opened songs with a file, newest first.
  std::vector<ShelfSong> shelf(int limit = 50);
  // The song opened last, warm-ups included.
  std::optional<SongEntry> lastSong();
  SongProgress progress(const SongKey& key);
  BestAndLast bestAndLast(const SongKey& key);

 private:
  using Job = std::function<void(QSqlDatabase&)>;
  explicit SongHistory(QString path);
  bool open();
  void startWriter();
  void enqueue(Job job);
  void runWriter();

  QString path_;
  QString readName_;
  QString writeName_;
  bool usable_ = false;
  QString problem_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace kestrum
