#pragma once

#include <optional>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

// Where a step of `step` bars from the bar holding positionMs lands: the start of that bar, kept
// within the song's bars (a time before the first bar counts as in it, one after the last as in
// the last). None for a song without bars.
std::optional<double> barStepStartMs(const std::vector<SongBar>& bars, double positionMs, int step);

}  // namespace kestrum
