#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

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
