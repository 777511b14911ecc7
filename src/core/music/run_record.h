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

// What one run leaves in the history: a song played to its end, or one completed loop pass.
struct RunRecord {
  double speed = 1.0;
  std::optional<LoopRange> loop;
  RunSummary counts;
  int strays = 0;      // since the previous record of the same run
  int bestStreak = 0;  // of the run so far
  std::vector<JudgedMoment> moments;  // song order; moments never judged are left out
  double onTimeShare() const { return counts.accuracy(); }
};

// The record of one pass from its marks: only the moments of the loop (all of them without one).
RunRecord recordOf(const PracticeRun& run, const MarkMap& marks, const std::optional<LoopRange>& loop,
                   int strays);

// Watches a run and hands over a record each time it reaches the end of its song or completes a
// loop pass; a run stopped part-way leaves none. A completed pass is handed over once its last
// moments are settled (250 ms of real time after the wrap), or at once when the run stops, is
// restarted or changes song before that.
class RunRecorder {
 public:
  using Recorded = std::function<void(RunRecord)>;
  RunRecorder(PracticeRun& run, Recorded recorded);
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Looks at the run again; called on every frame of the run and after every change.
  void observe();

 private:
  struct PendingPass {
    LoopRange loop;
    int lap = 0;      // the run's lap while this pass sits in its previous marks
    RunRecord record;
  };

  void takeOver(const RunRecord& record);
  void settlePending();

  PracticeRun& run_;
  Recorded recorded_;
  Subscription frames_;
  const SongTimeline* timeline_ = nullptr;
  bool finished_ = false;
  int lap_ = 0;
  int straysRecorded_ = 0;
  std::optional<PendingPass> pending_;
};

}  // namespace kestrum
