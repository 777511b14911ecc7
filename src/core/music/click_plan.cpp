/*
 * Turns the beats inside a moving lookahead window into clicks timed from the playhead. Each call
 * to next settles whether earlier clicks are void, then pushes a mark in song time forward, so
 * overlapping windows don't repeat a beat. The mark and the wrap flag persist between calls, while
 * collect only converts beats to real delays.
 */
#include "core/music/click_plan.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

void ClickPlan::collect(const ClickCue& cue, const std::vector<SongBar>& bars, double fromMs, double toMs,
                        double offsetMs, std::vector<PlannedClick>& out) const {
  if (toMs <= fromMs) return;
  // The floor keeps the division below finite when the speed is zero or negative.
  const double speed = std::max(cue.speed, 0.01);
  auto add = [&](double beatMs, bool accent, bool metronome) {
    if (beatMs >= fromMs && beatMs < toMs)
      out.push_back({offsetMs + (beatMs - cue.positionMs) / speed, accent, metronome});
  };
  double metronomeFromMs = -INFINITY;
  if (cue.countIn && cue.countIn->endMs > cue.countIn->startMs) {
    const double beatMs = (cue.countIn->endMs - cue.countIn->startMs) / 4;
    for (int beat = 0; beat < 4; ++beat) add(cue.countIn->startMs + beat * beatMs, beat == 0, false);
    metronomeFromMs = cue.countIn->endMs;
  }
  if (!cue.metronome) return;
  for (const SongBar& bar : bars) {
    if (bar.endMs <= fromMs || bar.endMs <= bar.startMs) continue;
    // Stopping here relies on bars sorted by start time.
    if (bar.startMs >= toMs) break;
    const int beats = std::max(1, bar.beats);
    const double beatMs = double(bar.endMs - bar.startMs) / beats;
    for (int beat = 0; beat < beats; ++beat) {
      const double at = bar.startMs + beat * beatMs;
      // Beats during the count-in are dropped; one exactly at its end already belongs to the
      // metronome.
      if (at >= metronomeFromMs) add(at, beat == 0, true);
    }
  }
}

ClickPlan::Plan ClickPlan::next(const ClickCue& cue, const std::vector<SongBar>& bars, double aheadMs) {
  Plan plan;
  if (!cue.playing) {
    plan.cancel = active_;
    active_ = false;
    return plan;
  }
  const std::optional<LoopRange>& loop = cue.loop;
  const bool fresh = !active_ || cue.epoch != epoch_ || cue.metronome != metronome_;
  if (fresh) {
    plan.cancel = active_;
    active_ = true;
    epoch_ = cue.epoch;
    metronome_ = cue.metronome;
    plannedToMs_ = cue.positionMs;
    plannedPastWrap_ = false;
  } else if (plannedPastWrap_ && (!loop || cue.positionMs < plannedToMs_ || cue.positionMs >= loop->endMs)) {
    // The playhead wrapped too: what was planned past the wrap now lies ahead of it in song time.
    plannedPastWrap_ = false;
  }
  const double speed = std::max(cue.speed, 0.01);
  const double untilMs = cue.positionMs + aheadMs * speed;  // song ms, before any wrap
  if (loop && untilMs >= loop->endMs && cue.positionMs < loop->endMs) {
    // Up to the loop's end, then on from its start, heard after the rest of this pass.
    if (!plannedPastWrap_) {
      collect(cue, bars, std::max(plannedToMs_, cue.positionMs), double(loop->endMs), 0, plan.clicks);
      plannedToMs_ = loop->startMs;
      plannedPastWrap_ = true;
    }
    const double wrapMs = (loop->endMs - cue.positionMs) / speed;  // real ms until the wrap
    // With a loop from 1000 to 5000, position 4900, speed 1 and 200 ms ahead, wrapMs is 100 and
    // pastMs 1100, so a beat at 1000 is due in 100 ms.
    const double pastMs = loop->startMs + (untilMs - loop->endMs);
    ClickCue after = cue;
    after.positionMs = loop->startMs;
    collect(after, bars, plannedToMs_, std::min(pastMs, double(loop->endMs)), wrapMs, plan.clicks);
    plannedToMs_ = std::max(plannedToMs_, std::min(pastMs, double(loop->endMs)));
    return plan;
  }
  // A lower speed can pull the window back before the loop's end, where everything is already
  // planned.
  if (plannedPastWrap_) return plan;
  collect(cue, bars, std::max(plannedToMs_, cue.positionMs), untilMs, 0, plan.clicks);
  // The mark must not move back when the window shrinks, or beats would repeat.
  plannedToMs_ = std::max(plannedToMs_, untilMs);
  return plan;
}

}  // namespace kestrum
