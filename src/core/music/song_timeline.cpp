/*
 * Groups a song's notes into moments by start time and answers timing questions about them.
 * Everything is worked out once in the constructor, and the moments stay in ascending time with no
 * two at the same time. The binary search and the lookup of the nearest moment both rest on that
 * order.
 */
#include "core/music/song_timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "core/music/chord_name.h"
#include "core/music/score_note.h"

namespace kestrum {

SongMoment::SongMoment(int timeMs, std::vector<TabNote> notes,
                       std::optional<std::string> chordName, std::optional<IndexBarre> barre)
    : timeMs(timeMs), notes(std::move(notes)), chordName(std::move(chordName)), barre(barre) {}

namespace {

std::vector<SongMoment> momentsOf(const TabSong& song) {
  // The map's key order is what puts the moments in time order, whatever the order of the notes.
  std::map<int, std::vector<TabNote>> groups;
  for (const TabNote& note : song.notes()) groups[note.timeMs].push_back(note);
  std::vector<SongMoment> moments;
  moments.reserve(groups.size());
  // Grips are shapes in standard tuning without a capo; elsewhere only the pitches name a chord.
  const bool gripsHold = song.hasStandardTuning() && song.capo == 0;
  for (auto& [timeMs, notes] : groups) {
    // Dead notes have no pitch to name.
    std::vector<TabNote> sounding;
    std::copy_if(notes.begin(), notes.end(), std::back_inserter(sounding),
                 [](const TabNote& n) { return n.hasPitch(); });
    std::optional<std::string> name;
    if (gripsHold) name = chordName(sounding, song.instrument);
    else if (sounding.size() >= 2) name = _nameFromPitches(sounding);
    // Must come before the notes are moved into the moment on the next line.
    auto barre = indexBarre(notes);
    moments.emplace_back(timeMs, std::move(notes), std::move(name), barre);
  }
  return moments;
}

// Takes the gap about 5 % up the sorted list, so a few unusually small gaps do not decide it in a
// long song. With 50 gaps the index is floor(2.5) = 2, the third smallest; with fewer than 20 it
// is the smallest.
std::optional<int> tightGapOf(const std::vector<SongMoment>& moments) {
  if (moments.size() < 2) return std::nullopt;
  std::vector<int> gaps;
  gaps.reserve(moments.size() - 1);
  for (std::size_t i = 1; i < moments.size(); ++i)
    gaps.push_back(moments[i].timeMs - moments[i - 1].timeMs);
  std::sort(gaps.begin(), gaps.end());
  return gaps[static_cast<std::size_t>(std::floor(gaps.size() * 0.05))];
}

}  // namespace

// Members are initialised in the order the class declares them: moments_ reads song_, and
// tightGapMs_ reads moments_, so that order must hold. At 120 bpm the count-in is 60000 / 120 * 4
// = 2000 ms.
SongTimeline::SongTimeline(TabSong song)
    : song_(std::move(song)),
      moments_(momentsOf(song_)),
      lengthMs_(song_.lengthMs()),
      countInMs_(static_cast<int>(std::round(60000.0 / song_.bpm * 4))),
      tightGapMs_(tightGapOf(moments_)) {
  for (const TabNote& note : song_.notes()) longestNoteMs_ = std::max(longestNoteMs_, note.durationMs);
}

std::size_t SongTimeline::lowerBound(double timeMs) const {
  auto it = std::lower_bound(moments_.begin(), moments_.end(), timeMs,
                             [](const SongMoment& m, double t) { return m.timeMs < t; });
  return static_cast<std::size_t>(it - moments_.begin());
}

// Only the moments on either side of timeMs can be nearest. The bound starts as the window in song
// time (125 ms at speed 0.5) and shrinks to the first neighbour's distance; since <= accepts an
// equal distance, the later one wins a tie. Null when neither is within the window.
const SongMoment* SongTimeline::momentNear(double timeMs, double speed) const {
  const std::size_t index = lowerBound(timeMs);
  const SongMoment* answer = nullptr;
  double bound = kJudgeWindowMs * speed;
  const auto consider = [&](std::size_t i) {
    if (i >= moments_.size()) return;
    const double d = std::abs(moments_[i].timeMs - timeMs);
    if (d <= bound) {
      answer = &moments_[i];
      bound = d;
    }
  };
  if (index > 0) consider(index - 1);
  consider(index);
  return answer;
}

}  // namespace kestrum
