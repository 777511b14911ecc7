#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/band.h"
#include "core/models/instrument.h"

namespace kestrum {

// Finger numbers 1 to 4 in this order.
enum class FrettingFinger { indexFinger, middle, ring, pinky };

int fingerNumber(FrettingFinger finger);
std::string_view nameOf(FrettingFinger finger);

// Times are song ms at 100 % speed; string 1 is the highest string, fret 0 is open.
struct TabNote {
  int timeMs = 0;
  int string = 1;
  int fret = 0;
  int durationMs = 0;
  int midi = 0;
  std::optional<FrettingFinger> finger;

  TabNote withFinger(std::optional<FrettingFinger> f) const {
    TabNote copy = *this;
    copy.finger = f;
    return copy;
  }
  bool operator==(const TabNote&) const = default;
};

// A song time t lies in the bar when startMs <= t < endMs.
struct SongBar {
  int startMs = 0;
  int endMs = 0;
  int beats = 4;
  bool operator==(const SongBar&) const = default;
};

using NoteList = std::shared_ptr<const std::vector<TabNote>>;

// Immutable once made; copies share the note list instead of copying it.
struct TabSong {
  std::string title;
  int bpm = 120;
  NoteList noteList = std::make_shared<const std::vector<TabNote>>();
  Instrument instrument = Instrument::guitar;
  std::vector<SongBar> bars;
  // The arrangement that plays along; empty for songs without one.
  Band band;

  TabSong() = default;
  TabSong(std::string title, int bpm, std::vector<TabNote> notes, Instrument instrument,
          std::vector<SongBar> bars = {});
  TabSong(std::string title, int bpm, NoteList notes, Instrument instrument,
          std::vector<SongBar> bars = {});

  const std::vector<TabNote>& notes() const { return *noteList; }
  // End of the last note; 0 without notes.
  int lengthMs() const;
  // The same song with 4/4 bars at its tempo covering every note.
  TabSong withCommonTimeBars() const;
};

}  // namespace kestrum
