#pragma once

#include <optional>

#include "core/models/tab_song.h"
#include "core/music/practice_run.h"

namespace kestrum {

// The count-in beat (0 to 3) the playhead is in; none outside a count-in.
std::optional<int> countInBeat(const std::optional<CountIn>& countIn, double positionMs);

// Input delays by route until one is measured: the exclusive path capturing and playing, the
// exclusive path capturing only, and the shared path (also used when there is no input at all).
inline constexpr int kExclusiveRenderDelayMs = 20;
inline constexpr int kExclusiveCaptureDelayMs = 35;
inline constexpr int kSharedDelayMs = 50;

// The delay to add to a pluck: the measured one for the route, else the route's default, else the
// shared path's.
double pluckDelayMs(std::optional<double> measuredMs, std::optional<int> routeDefaultMs);
// How many real ms before the playhead's last move the string was struck.
inline double pluckLagMs(double delayMs, double msAgo, double sinceFrameMs) {
  return delayMs + msAgo - sinceFrameMs;
}

// The loop over bars startBar to endBar (the last bar when none), counted from 0; the whole song
// when it has no bars; none for a song shorter than 1 ms or bars that give no range. Bar numbers
// are clamped to the song.
std::optional<LoopRange> loopRangeFor(const TabSong& song, int startBar, std::optional<int> endBar);

}  // namespace kestrum
