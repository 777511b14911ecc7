#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/barre.h"

namespace kestrum {

// All notes that start together: judged as one event. Compared by identity: the timeline keeps
// its moments at stable addresses for as long as it lives.
struct SongMoment {
  int timeMs = 0;
  std::vector<TabNote> notes;  // never empty, in song order
  std::optional<std::string> chordName;
  std::optional<IndexBarre> barre;

  SongMoment(const SongMoment&) = delete;
  SongMoment& operator=(const SongMoment&) = delete;
  SongMoment(SongMoment&&) = default;
  SongMoment& operator=(SongMoment&&) = default;
  SongMoment(int timeMs, std::vector<TabNote> notes, std::optional<std::string> chordName,
             std::optional<IndexBarre> barre);
};

class SongTimeline {
 public:
  explicit SongTimeline(TabSong song);
  SongTimeline(const SongTimeline&) = delete;
  SongTimeline& operator=(const SongTimeline&) = delete;

  const TabSong& song() const { return song_; }
  const std::vector<SongMoment>& moments() const { return moments_; }
  int lengthMs() const { return lengthMs_; }
  int longestNoteMs() const { return longestNoteMs_; }

  // Four beats at the song tempo.
  int countInMs() const { return countInMs_; }
  int firstNoteMs() const { return moments_.empty() ? 0 : moments_.front().timeMs; }
  // Where playback of the whole song starts, so that the count-in ends on the first note.
  int restMs() const { return firstNoteMs() - countInMs_; }
  // The short gap between moments that sets the stage's scroll speed.
  std::optional<int> tightGapMs() const { return tightGapMs_; }

  // The moment a pluck heard at song time timeMs is aimed at: the nearer neighbour within 250 ms
  // of real time, the later one on a tie.
  const SongMoment* momentNear(double timeMs, double speed) const;
  // Index of the first moment at or after timeMs (the moment count when there is none).
  std::size_t lowerBound(double timeMs) const;
  std::size_t indexOf(const SongMoment& moment) const {
    return static_cast<std::size_t>(&moment - moments_.data());
  }

 private:
  TabSong song_;
  std::vector<SongMoment> moments_;
  int lengthMs_;
  int longestNoteMs_ = 0;
  int countInMs_;
  std::optional<int> tightGapMs_;
};

using TimelinePtr = std::shared_ptr<const SongTimeline>;

}  // namespace kestrum
