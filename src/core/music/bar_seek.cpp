/*
 * Finds the bar holding a time by binary search, so bars must be in start order, then clamps the
 * step to the list.
 */
#include "core/music/bar_seek.h"

#include <algorithm>

namespace kestrum {

std::optional<double> barStepStartMs(const std::vector<SongBar>& bars, double positionMs, int step) {
  if (bars.empty()) return std::nullopt;
  const auto after = std::upper_bound(bars.begin(), bars.end(), positionMs,
                                      [](double t, const SongBar& bar) { return t < bar.startMs; });
  // Before the first bar, 0 - 1 is lifted to bar 0.
  const auto holding = std::max<std::ptrdiff_t>(0, after - bars.begin() - 1);
  const auto target = std::clamp<std::ptrdiff_t>(holding + step, 0, static_cast<std::ptrdiff_t>(bars.size()) - 1);
  return bars[static_cast<std::size_t>(target)].startMs;
}

}  // namespace kestrum
