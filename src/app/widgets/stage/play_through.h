#pragma once

#include <span>

#include "core/music/practice_run.h"

namespace kestrum {

// A pluck heard when the playhead passes song time ms.
struct HeardPluck {
  double ms = 0;
  int midi = 0;
};

// Advances a playing run in display frames until its playhead reaches toMs, hearing each pluck
// (sorted by time) in the frame that passes it, as the practice screen would. With a loop, times
// count on through the repetitions: 5000 with a loop of 2400 to 4800 is the first wrap's 2600.
// Stops early when the run stops playing.
void playThrough(PracticeRun& run, double toMs, std::span<const HeardPluck> plucks = {},
                 double frameMs = 1000.0 / 60);

}  // namespace kestrum
