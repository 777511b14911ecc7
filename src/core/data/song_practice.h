#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/music/chord_lane.h"

namespace kestrum {

// A loop's first and last bar, from 0.
struct LoopBars {
  int from = 0;
  int to = 0;
  bool operator==(const LoopBars&) const = default;
};

// How a song was last practised, kept beside it so that it comes back when the song does: its
// speed, its loop (none when it was not looping) and its chord lane.
struct SongPractice {
  double speed = 1.0;
  std::optional<LoopBars> loop;
  std::vector<LaneChord> lane;
  bool operator==(const SongPractice&) const = default;
};

// Compact JSON: {"speed":0.75,"loop":{"from":2,"to":5},"lane":[{"chord":"G","ms":2000}, ...]}.
std::string encodeSongPractice(const SongPractice& practice);
// Lenient like the mix: the speed is brought to a step within 50 … 100 %, a loop must have
// 0 <= from <= to, a lane chord whose name the catalog does not know is left out and a duration
// is brought within the lane's limits; none when the text is not a JSON object.
std::optional<SongPractice> parseSongPractice(std::string_view text);

}  // namespace kestrum
