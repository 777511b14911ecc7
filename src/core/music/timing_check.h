#pragma once

#include <optional>
#include <vector>

namespace kestrum {

// The delays a check can measure; anything outside is not a set-up's delay.
inline constexpr double kEarliestDelayMs = -60, kLatestDelayMs = 250;

// The typical delay from a click to the note played on it, or none when the data is too thin or
// too uneven to trust. Both lists are ascending real ms on one clock.
std::optional<double> measuredDelayMs(const std::vector<double>& clickTimes,
                                      const std::vector<double>& noteTimes);

}  // namespace kestrum
