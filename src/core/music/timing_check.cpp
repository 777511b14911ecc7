/*
 * Pairs clicks with their nearest note less than 300 ms away and returns the median of the signed
 * offsets, provided enough clicks found a note.
 */
#include "core/music/timing_check.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

std::optional<double> measuredDelayMs(const std::vector<double>& clickTimes,
                                      const std::vector<double>& noteTimes) {
  std::vector<double> offsets;
  for (double click : clickTimes) {
    std::optional<double> best;
    for (double note : noteTimes) {
      const double d = note - click;
      if (std::abs(d) >= 300) continue;
      if (!best || std::abs(d) < std::abs(*best)) best = d;
    }
    if (best) offsets.push_back(*best);
  }
  const std::size_t k = offsets.size();
  if (k < 5) return std::nullopt;
  std::sort(offsets.begin(), offsets.end());
  // The middle half must span at most 80 ms. With k = 8 this compares offsets[6] with offsets[2],
  // so a few stray notes are tolerated.
  if (offsets[3 * k / 4] - offsets[k / 4] > 80) return std::nullopt;
  const double median = k % 2 == 1 ? offsets[k / 2] : (offsets[k / 2 - 1] + offsets[k / 2]) / 2;
  if (median < kEarliestDelayMs || median > kLatestDelayMs) return std::nullopt;
  return median;
}

}  // namespace kestrum
