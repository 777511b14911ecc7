/*
 * Free functions that turn a playhead position, a pair of optional delays or a bar selection into
 * a beat, a delay or a loop range; they keep no state.
 */
#include "core/music/practice_rules.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

std::optional<int> countInBeat(const std::optional<CountIn>& countIn, double positionMs) {
  if (!countIn || countIn->endMs <= countIn->startMs) return std::nullopt;
  // In a count-in from 1000 to 3000, position 2500 gives 0.75 * 4 = 3, the last beat.
  return static_cast<int>(std::floor((positionMs - countIn->startMs) / (countIn->endMs - countIn->startMs) * 4));
}

double pluckDelayMs(std::optional<double> measuredMs, std::optional<int> routeDefaultMs) {
  if (measuredMs) return *measuredMs;
  if (routeDefaultMs) return *routeDefaultMs;
  return kSharedDelayMs;
}

std::optional<LoopRange> loopRangeFor(const TabSong& song, int startBar, std::optional<int> endBar) {
  const int length = song.lengthMs();
  if (length < 1) return std::nullopt;
  if (song.bars.empty()) return LoopRange{0, length};
  const int last = static_cast<int>(song.bars.size()) - 1;
  const int first = std::clamp(startBar, 0, last);
  // The lower bound is first, so an end bar before the start bar loops the start bar alone.
  const int end = std::clamp(endBar.value_or(last), first, last);
  const LoopRange range{song.bars[first].startMs, song.bars[end].endMs};
  if (range.endMs <= range.startMs) return std::nullopt;
  return range;
}

}  // namespace kestrum
