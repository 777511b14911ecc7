#pragma once

#include <optional>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/chord_catalog.h"

namespace kestrum {

constexpr int kDroppedChordMs = 2000;
constexpr int kShortestLaneChordMs = 400;
constexpr int kLongestLaneChordMs = 6000;
constexpr int kLaneStartMs = 500;

// One chord of a lane, ringing for durationMs.
struct LaneChord {
  ChordBlock block;
  int durationMs = kDroppedChordMs;
  bool operator==(const LaneChord&) const = default;
};

// What is being dragged onto the lane: a catalog card, or the lane chord at fromIndex.
struct LaneDrag {
  std::optional<ChordBlock> block;
  std::optional<int> fromIndex;
};

// The practice song of a lane: the chords one after another from 500 ms, at 60 bpm, no bars.
TabSong songFromLane(const std::vector<LaneChord>& lane);

// True when changing from the first grip to the second leaves a finger where it was.
bool fingerStays(const ChordGrip& first, const ChordGrip& second);

// Lane edits return the edited lane. A gap is a position between chords: 0 before the first,
// lane.size() after the last. Out-of-range positions and drags that carry nothing (or both
// things) leave the lane as it is.
std::vector<LaneChord> acceptLaneDrop(const std::vector<LaneChord>& lane, const LaneDrag& drag,
                                      int gap);
// Clamps the duration to 400 to 6000 ms.
std::vector<LaneChord> setLaneDuration(const std::vector<LaneChord>& lane, int index,
                                       int durationMs);
std::vector<LaneChord> removeLaneChord(const std::vector<LaneChord>& lane, int index);

}  // namespace kestrum
