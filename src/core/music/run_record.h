#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/music/practice_run.h"

namespace kestrum {

// One judged moment of a finished pass: its bar (from 1; 0 outside every bar), its mark, and the
// timing offset in real ms of its first good mark (none for a miss).
struct JudgedMoment {
  int bar = 0;
  ScoreMark mark = ScoreMark::miss;
  std::optional<double> offsetMs;
  bool operator==(const JudgedMoment&) const = default;
};

// Something was heard: a note on time, early or late, or a stray. Where nothing was heard nothing
// tells about the playing (it is not 0 %).
inline bool heardAny(const RunSummary& counts, int strays) {
  return counts.onTime + counts.early + counts.late > 0 || strays > 0;
}

// One completed pass of a looped run.
struct PassScore {
  double speed = 1.0;
  RunSummary counts;
  int strays = 0;
  double onTimeShare() const { return counts.accuracy(); }
  bool heard() const { return heardAny(counts, strays); }
  bool operator==(const PassScore&) const = default;
};

// What one run leaves in the history: a song played to its end, or a looped run, which is every
// pass in which something was heard from the loop's start until it was changed or left, the run
// started over, the song changed or the practice ended. A looped run's counts, strays and moments
// are those of all its passes; its speed is that of its last pass.
struct RunRecord {
  double speed = 1.0;
  std::optional<LoopRange> loop;
  RunSummary counts;
  int strays = 0;      // since the previous record of the same run
  int bestStreak = 0;  // of the run so far
  std::vector<JudgedMoment> moments;  // song order (pass after pass); moments never judged are left out
  std::vector<PassScore> passes;      // a looped run's passes in order; none for a song played through
  double onTimeShare() const { return counts.accuracy(); }
  // A run in which nothing was heard is not recorded.
  bool heard() const { return heardAny(counts, strays); }
};

// The record of one pass from its marks: only the moments of the loop (all of them without one).
RunRecord recordOf(const PracticeRun& run, const MarkMap& marks, const std::optional<LoopRange>& loop,
                   int strays);

// Watches a run and hands over a record each time it reaches the end of its song or a looped run
// ends; a run stopped part-way through a song leaves none, nor does a run in which nothing was heard.
// A completed pass joins its looped run once its last moments are settled (250 ms of real time after
// the wrap), or at once when the run stops, is restarted or changes song before that; a pause keeps
// the looped run going.
class RunRecorder {
 public:
  using Recorded = std::function<void(RunRecord)>;
  // Without `recorded` it only tells of passes (onPass), and gathers no looped run.
  RunRecorder(PracticeRun& run, Recorded recorded);
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Looks at the run again; called on every frame of the run and after every change.
  void observe();
  // The practice ends: the looped run in progress is handed over with the pass still settling.
  void finish();
  // Told of every pass of a loop once it is settled, also one in which nothing was heard, before
  // the pass joins its looped run.
  using PassEnded = std::function<void(const RunRecord& pass)>;
  void onPass(PassEnded passEnded) { passEnded_ = std::move(passEnded); }

 private:
  struct PendingPass {
    LoopRange loop;
    int lap = 0;      // the run's lap while this pass sits in its previous marks
    RunRecord record;
  };

  void takeOver(const RunRecord& record);
  void settlePending();
  void addPass(const RunRecord& pass);

  PracticeRun& run_;
  Recorded recorded_;
  PassEnded passEnded_;
  Subscription frames_;
  const SongTimeline* timeline_ = nullptr;
  bool finished_ = false;
  int lap_ = 0;
  int straysRecorded_ = 0;
  std::optional<PendingPass> pending_;
  std::optional<RunRecord> loopRun_;
};

}  // namespace kestrum
