/*
 * Turns the marks of a practice run into records: one when the song reaches its end, one for a
 * whole series of loop passes. The recorder compares each look at the run with the state it kept
 * from the last one, so changes in timeline, lap, strays or finished flag are what drive it. A
 * completed loop pass first waits as pending while its marks are refreshed, then is told to the
 * pass listener and added to the looped run, which goes out when finish() is called.
 */
#include "core/music/run_record.h"

#include <algorithm>

namespace kestrum {

namespace {
// A completed pass's last moments are swept this long (real ms) after the wrap.
constexpr double kSettleMs = 250;

// Needs bars sorted by start. The candidate is the last bar starting at or before timeMs, and its
// end is exclusive: with bars 0-2000 and 2000-4000, time 2000 gives bar 2 and time 4000 gives 0.
int barOf(const std::vector<SongBar>& bars, int timeMs) {
  const auto after = std::upper_bound(bars.begin(), bars.end(), timeMs,
                                      [](int t, const SongBar& bar) { return t < bar.startMs; });
  if (after == bars.begin()) return 0;
  const auto bar = std::prev(after);
  return timeMs < bar->endMs ? static_cast<int>(bar - bars.begin()) + 1 : 0;
}
}  // namespace

// Marks are looked up by moment index, so they must belong to the run's current timeline. Strays
// and the best streak are not narrowed to the loop; the caller passes the strays that count.
RunRecord recordOf(const PracticeRun& run, const MarkMap& marks, const std::optional<LoopRange>& loop,
                   int strays) {
  RunRecord record;
  record.speed = run.speed();
  record.loop = loop;
  record.strays = strays;
  record.bestStreak = run.bestStreak();
  const std::vector<SongMoment>& moments = run.timeline().moments();
  const std::vector<SongBar>& bars = run.timeline().song().bars;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (loop && (moments[i].timeMs < loop->startMs || moments[i].timeMs >= loop->endMs)) continue;
    const auto mark = marks.at(i);
    if (!mark) continue;
    switch (*mark) {
      case ScoreMark::hit: ++record.counts.onTime; break;
      case ScoreMark::early: ++record.counts.early; break;
      case ScoreMark::late: ++record.counts.late; break;
      case ScoreMark::miss: ++record.counts.missed; break;
    }
    record.moments.push_back({barOf(bars, moments[i].timeMs), *mark, marks.offsetMsAt(i)});
  }
  return record;
}

// The starting state is copied before listening, so a run that is already finished, or strays
// already counted, do not end up in a record.
RunRecorder::RunRecorder(PracticeRun& run, Recorded recorded) : run_(run), recorded_(std::move(recorded)) {
  timeline_ = &run_.timeline();
  finished_ = run_.finished();
  lap_ = run_.lap();
  straysRecorded_ = run_.strays();
  frames_ = run_.frames().listen([this] { observe(); });
}

void RunRecorder::observe() {
  // The pointer is only compared, not followed. Marks now belong to the new song, so nothing is
  // read from them here: what was gathered goes out and the baselines start afresh.
  if (&run_.timeline() != timeline_) {
    finish();  // the records are copies, safe after the song went
    timeline_ = &run_.timeline();
    finished_ = run_.finished();
    lap_ = run_.lap();
    straysRecorded_ = run_.strays();
    return;
  }
  // Without this the next difference of strays would come out negative.
  if (run_.strays() < straysRecorded_) straysRecorded_ = 0;  // the score was reset
  if (run_.lap() < lap_) finish();  // the loop was changed or the run started over

  // Acts on the change to finished, so later frames at the end do not record the song again.
  if (run_.finished() && !finished_) {
    takeOver(recordOf(run_, run_.marks(), std::nullopt, run_.strays() - straysRecorded_));
  }
  finished_ = run_.finished();

  // A pass whose marks have already left the previous-pass slot is settled as last seen.
  if (pending_ && run_.lap() != pending_->lap) settlePending();
  // The wrap has moved the completed pass into the previous marks. Its strays are the growth since
  // the last pass: a total of 5 with 3 already recorded gives 2.
  if (run_.lap() > lap_ && run_.loop()) {
    const RunRecord record = recordOf(run_, run_.previousMarks(), run_.loop(), run_.strays() - straysRecorded_);
    straysRecorded_ = run_.strays();
    pending_ = PendingPass{*run_.loop(), run_.lap(), record};
  }
  lap_ = run_.lap();

  if (pending_ && run_.loop() != pending_->loop) settlePending();
  if (pending_) {
    RunRecord& record = pending_->record;
    // Moments near the loop's end can still be judged after the wrap, so counts and moments are
    // read again. Speed, strays and streak stay as they were at the wrap.
    const RunRecord fresh = recordOf(run_, run_.previousMarks(), pending_->loop, record.strays);
    record.counts = fresh.counts;
    record.moments = fresh.moments;
    // Song time divided by speed is real time: at speed 0.5, 130 song ms past the loop start are
    // 260 real ms, which is past the limit.
    const bool swept = (run_.positionMs() - pending_->loop.startMs) / run_.speed() > kSettleMs;
    if (!run_.playing() || swept) settlePending();
  }
  if (loopRun_ && !pending_ && run_.loop() != loopRun_->loop) finish();
}

void RunRecorder::finish() {
  settlePending();
  if (!loopRun_) return;
  // Cleared before the call, so a callback that comes back here finds no run to hand over twice.
  // recorded_ is set whenever loopRun_ exists, because addPass gathers nothing without it.
  const RunRecord record = std::move(*loopRun_);
  loopRun_.reset();
  recorded_(record);
}

void RunRecorder::takeOver(const RunRecord& record) {
  if (record.heard() && recorded_) recorded_(record);
}

void RunRecorder::settlePending() {
  if (!pending_) return;
  // Emptied first for the same reason: a listener that triggers observe() cannot settle this pass
  // again.
  const RunRecord record = std::move(pending_->record);
  pending_.reset();
  if (passEnded_) passEnded_(record);
  addPass(record);
}

void RunRecorder::addPass(const RunRecord& pass) {
  if (!pass.heard() || !recorded_) return;  // nobody played this pass, or nobody keeps runs
  if (!loopRun_) {
    loopRun_ = RunRecord{};
    loopRun_->loop = pass.loop;
  }
  RunRecord& run = *loopRun_;
  run.speed = pass.speed;
  run.counts.onTime += pass.counts.onTime;
  run.counts.early += pass.counts.early;
  run.counts.late += pass.counts.late;
  run.counts.missed += pass.counts.missed;
  run.strays += pass.strays;
  // Each pass carries the streak of the run so far, so the largest is kept rather than a sum.
  run.bestStreak = std::max(run.bestStreak, pass.bestStreak);
  run.moments.insert(run.moments.end(), pass.moments.begin(), pass.moments.end());
  run.passes.push_back({pass.speed, pass.counts, pass.strays});
}

}  // namespace kestrum
