#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/practice_run.h"

namespace kestrum {

// A click to be heard inMs real ms from now (0 or less: at once, it is late).
struct PlannedClick {
  double inMs = 0;
  bool accent = false;
  bool metronome = false;  // a beat of the song, not of the count-in
  bool operator==(const PlannedClick&) const = default;
};

// Where the run stands when the clicks are planned.
struct ClickCue {
  bool playing = false;
  double positionMs = 0;  // under the playhead: what is heard now
  double speed = 1.0;
  std::optional<LoopRange> loop;
  std::optional<CountIn> countIn;
  bool metronome = false;
  std::uint32_t epoch = 0;  // changes with every jump of the playhead
};

// Hands out the count-in's four clicks (the first accented) and, when wanted, a click on every beat
// after the count-in (the bar's first accented), each once and ahead of time, so that the output can
// start it on the sample at which it is due instead of on whichever screen frame comes next. Beats
// up to aheadMs real ms past the playhead are planned; a jump (a new epoch), a pause or a change of
// the metronome drops what was planned and the owner cancels the clicks it had scheduled.
class ClickPlan {
 public:
  struct Plan {
    bool cancel = false;  // the clicks scheduled before are no longer wanted
    std::vector<PlannedClick> clicks;
  };
  Plan next(const ClickCue& cue, const std::vector<SongBar>& bars, double aheadMs);

 private:
  // Clicks on song beats in [fromMs, toMs), heard offsetMs real ms after the playhead's time.
  void collect(const ClickCue& cue, const std::vector<SongBar>& bars, double fromMs, double toMs, double offsetMs,
               std::vector<PlannedClick>& out) const;

  bool active_ = false;
  std::uint32_t epoch_ = 0;
  bool metronome_ = false;
  double plannedToMs_ = 0;  // song ms up to which clicks were handed out (exclusive)
  bool plannedPastWrap_ = false;  // plannedToMs_ lies after the loop's wrap, ahead of the playhead
};

}  // namespace kestrum
