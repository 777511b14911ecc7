#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

// The judging windows in real ms either side of a moment: on time up to kOnTimeMs, early or late up
// to kJudgeWindowMs, a miss beyond it. Sweeping, aiming a pluck and the views use the same two.
inline constexpr double kOnTimeMs = 80;
inline constexpr double kJudgeWindowMs = 250;

// hit = on time; early and late = within the window but off the beat.
enum class ScoreMark { hit, miss, early, late };

std::string_view nameOf(ScoreMark mark);

// Offsets are real ms of real time: negative early, positive late.
ScoreMark _timing(double offsetMs);

ScoreMark scoreMoment(std::optional<int> pitch, const std::vector<TabNote>& notes, double heardMs,
                      double speed);

// A moment keeps its first good mark; a miss is upgraded by a later one.
ScoreMark keepBetterMark(std::optional<ScoreMark> old, ScoreMark fresh);

}  // namespace kestrum
