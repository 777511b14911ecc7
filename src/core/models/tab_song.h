#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/band.h"
#include "core/models/instrument.h"
#include "core/models/note_techniques.h"

namespace kestrum {

// Finger numbers 1 to 4 in this order.
enum class FrettingFinger { indexFinger, middle, ring, pinky };

int fingerNumber(FrettingFinger finger);
std::string_view nameOf(FrettingFinger finger);

// Times are song ms at 100 % speed; string 1 is the highest string, fret 0 is open. The fret is
// as written, counted from the capo. midi is the pitch that sounds when the note is struck (a
// pre-bend sounds bent, a harmonic at its harmonic); a dead note's midi is its fret's pitch, but
// it has no pitch to judge.
struct TabNote {
  TabNote() = default;
  TabNote(int timeMs, int string, int fret, int durationMs, int midi,
          std::optional<FrettingFinger> finger = std::nullopt, NoteTechniques techniques = {})
      : timeMs(timeMs), string(string), fret(fret), durationMs(durationMs), midi(midi), finger(finger),
        techniques(techniques) {}

  int timeMs = 0;
  int string = 1;
  int fret = 0;
  int durationMs = 0;
  int midi = 0;
  std::optional<FrettingFinger> finger;
  NoteTechniques techniques;

  // Whether a heard pitch can be judged against midi: not for a dead note.
  bool hasPitch() const { return !techniques.has(Technique::dead); }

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

// A section the file names ("Intro", "Chorus"), from the start of one of the song's bars (from 0).
struct SongMarker {
  std::string name;
  int bar = 0;
  bool operator==(const SongMarker&) const = default;
};

using NoteList = std::shared_ptr<const std::vector<TabNote>>;

// Immutable once made; copies share the note list instead of copying it.
struct TabSong {
  std::string title;
  int bpm = 120;
  NoteList noteList = std::make_shared<const std::vector<TabNote>>();
  Instrument instrument = Instrument::guitar;
  std::vector<SongBar> bars;
  // The file's section markers on those bars, in bar order; none for most songs.
  std::vector<SongMarker> markers;
  // The arrangement that plays along; empty for songs without one.
  Band band;
  // Open-string MIDI of each string as the song tunes it, string 1 first, without the capo; its
  // size is the number of strings the stage draws. Empty means the instrument's standard tuning:
  // read it through openStrings().
  std::vector<int> tuning;
  // Fret of the capo, 0 without one. Note frets count from it; note pitches include it.
  int capo = 0;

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

  // The song's tuning, or the instrument's standard one when it has none.
  std::span<const int> openStrings() const;
  int stringCount() const { return static_cast<int>(openStrings().size()); }
  // Whether the strings are tuned as the instrument's standard (a capo aside).
  bool hasStandardTuning() const;
  // MIDI of a string played at the capo (open when there is none); 0 for a string it does not have.
  int soundingOpenMidi(int string) const;
};

}  // namespace kestrum
