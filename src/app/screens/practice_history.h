#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "app/data/song_history.h"
#include "app/import/open_guitar_pro.h"
#include "core/data/song_practice.h"
#include "core/music/band_scheduler.h"
#include "core/music/notifier.h"
#include "core/music/run_record.h"

namespace kestrum {

class PracticeScreen;
class ProgressView;
class RunSummaryCard;
class SongShelf;

// "That file is no longer at …".
QString goneFileText(const QString& path);
// "Best 82 % · last time 75 %"; just the best before there is a last time.
QString bestAndLastText(double best, std::optional<double> last);
// "Riff opens as soon as the file being read is ready.": a shelf pick while a file is read.
QString waitingPickText(const QString& title);
// "This run could not be saved: the disk is full."
QString notSavedText(const QString& reason);

// What the practice screen remembers: which song and part is in the song run, every run of it
// that reaches the end or completes a loop pass, the band's mix of each song, each song's speed,
// loop and chord lane, the song shelf and the progress view.
class PracticeHistory : public QObject {
  Q_OBJECT

 public:
  PracticeHistory(PracticeScreen& screen, SongHistory& history);
  ~PracticeHistory() override;

  // The song run has a new song: from this file and part, or a warm-up without one.
  void songShown(const std::optional<OpenedFile>& file);
  const SongEntry& current() const { return current_; }

  SongShelf* showShelf();
  ProgressView* showProgress();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startUp();
  void recorded(const RunRecord& record);
  SongEntry entryFor(const std::optional<OpenedFile>& file) const;
  std::vector<ShelfSong> shelfSongs();
  // Gives the band the current song's mix as it was left, and keeps its changes.
  void recallMix();
  void keepMixSoon(const SongKey& key, const SongMix& mix);
  void keepPendingMix();
  // Gives the current song its speed, loop and lane as they were left (full speed, no loop and
  // no lane the first time), and keeps their changes.
  void recallPractice();
  SongPractice practiceNow();
  void keepPractice();

  PracticeScreen& screen_;
  SongHistory& history_;
  RunSummaryCard* card_;
  SongEntry current_;
  RunRecorder recorder_;
  bool started_ = false;
  int recordings_ = 0;  // runs recorded and songs shown: which answer is still the card's
  QPointer<SongShelf> shelf_;
  QPointer<ProgressView> progress_;
  Subscription activeRun_;
  static constexpr int kMixRestMs = 400;
  QTimer mixTimer_;
  std::optional<std::pair<SongKey, SongMix>> pendingMix_;
  bool laneMode_ = false;
  std::vector<Subscription> practiceListeners_;
  std::optional<SongPractice> keptPractice_;  // of the current song, as last read or written
  // The song run's song when it was recalled: a change heard while the next song loads is not the
  // current song's.
  const SongTimeline* practiceTimeline_ = nullptr;
  bool recalling_ = false;
};

}  // namespace kestrum
