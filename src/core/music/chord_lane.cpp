/*
 * Edits a lane of chords and turns it into a playable song. The edit functions work on a copy and
 * return it, so the caller's lane stays untouched. Chords store only a duration; songFromLane
 * derives start times by adding these up, so an edit needs no retiming of later chords.
 */
#include "core/music/chord_lane.h"

#include <algorithm>

#include "core/music/chord_book.h"

namespace kestrum {

namespace {

constexpr int kLaneBpm = 60;

bool validIndex(const std::vector<LaneChord>& lane, int index) {
  return index >= 0 && index < static_cast<int>(lane.size());
}

auto at(std::vector<LaneChord>& lane, int index) {
  return lane.begin() + static_cast<std::ptrdiff_t>(index);
}

}  // namespace

TabSong songFromLane(const std::vector<LaneChord>& lane) {
  std::vector<TabNote> notes;
  std::string title;
  // Chords of 2000 and 400 ms start at 500 and 2500 ms.
  int timeMs = kLaneStartMs;
  for (const LaneChord& chord : lane) {
    const std::vector<TabNote> chordNotes = notesForGrip(chord.block.grip, timeMs, chord.durationMs);
    notes.insert(notes.end(), chordNotes.begin(), chordNotes.end());
    timeMs += chord.durationMs;
    if (!title.empty()) title += " \u00b7 ";
    title += chord.block.name;
  }
  if (lane.empty()) title = "Changes";
  return TabSong(std::move(title), kLaneBpm, std::move(notes), Instrument::guitar);
}

// A finger stays only if string, fret and finger all agree. Strings open or muted in the first
// grip don't count, even when the second grip has them the same.
bool fingerStays(const ChordGrip& first, const ChordGrip& second) {
  for (int string = 1; string <= static_cast<int>(first.frets.size()); ++string) {
    const std::optional<int>& fret = first.frets[string - 1];
    const std::optional<FrettingFinger> finger = first.fingerOn(string);
    if (fret && *fret > 0 && finger && second.frets[string - 1] == fret &&
        second.fingerOn(string) == finger) {
      return true;
    }
  }
  return false;
}

std::vector<LaneChord> acceptLaneDrop(const std::vector<LaneChord>& lane, const LaneDrag& drag,
                                      int gap) {
  std::vector<LaneChord> edited = lane;
  // Equal has_value results mean the drag carries both a card and an index, or neither. A gap
  // equal to the lane's size is valid and appends.
  if (gap < 0 || gap > static_cast<int>(lane.size()) || drag.block.has_value() == drag.fromIndex.has_value()) {
    return edited;
  }
  if (drag.block) {
    edited.insert(at(edited, gap), LaneChord{*drag.block, kDroppedChordMs});
    return edited;
  }
  const int from = *drag.fromIndex;
  // Dropping a chord on either side of itself leaves it where it is.
  if (!validIndex(lane, from) || gap == from || gap == from + 1) return edited;
  LaneChord moved = edited[from];
  edited.erase(at(edited, from));
  // Erasing shifts later gaps down by one. Moving chord 0 of A, B, C to gap 2 erases A, then
  // inserts at 1, giving B, A, C.
  edited.insert(at(edited, from < gap ? gap - 1 : gap), std::move(moved));
  return edited;
}

std::vector<LaneChord> setLaneDuration(const std::vector<LaneChord>& lane, int index,
                                       int durationMs) {
  std::vector<LaneChord> edited = lane;
  if (validIndex(lane, index)) {
    edited[index].durationMs = std::clamp(durationMs, kShortestLaneChordMs, kLongestLaneChordMs);
  }
  return edited;
}

std::vector<LaneChord> removeLaneChord(const std::vector<LaneChord>& lane, int index) {
  std::vector<LaneChord> edited = lane;
  if (validIndex(lane, index)) edited.erase(at(edited, index));
  return edited;
}

}  // namespace kestrum
