/*
 * Names the chord formed by a set of notes. chordName tries the pitches first: they are reduced to
 * pitch classes, and the intervals above each candidate root are compared with a table of chord
 * templates. Only when that fails, and only on guitar, does it look for a known grip.
 */
#include "core/music/chord_name.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/music/chord_book.h"

namespace kestrum {

namespace {

constexpr std::array<std::string_view, 12> kSharpNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
constexpr std::array<std::string_view, 12> kFlatNames = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                        "Gb", "G",  "Ab", "A",  "Bb", "B"};

// In C++ the remainder of a negative number is negative or zero, so -1 gives -1, which the added
// 12 turns into 11, a valid index into the name tables.
int pitchClass(int midi) { return ((midi % 12) + 12) % 12; }

// Interval sets are bit masks: bit i is the interval of i semitones above the root.
constexpr unsigned intervalMask(std::initializer_list<int> intervals) {
  unsigned mask = 0;
  for (int interval : intervals) mask |= 1u << interval;
  return mask;
}

struct ChordTemplate {
  unsigned intervals;
  std::string_view suffix;
};

// Masks must match exactly: an extra or absent interval rules a template out. The masks all
// differ, so the order of entries doesn't affect the result.
constexpr std::array<ChordTemplate, 11> kTemplates = {{
    {intervalMask({0, 4, 7, 11}), "maj7"},
    {intervalMask({0, 4, 7, 10}), "7"},
    {intervalMask({0, 3, 7, 10}), "m7"},
    {intervalMask({0, 3, 6, 10}), "m7b5"},
    {intervalMask({0, 4, 7}), ""},
    {intervalMask({0, 3, 7}), "m"},
    {intervalMask({0, 3, 6}), "dim"},
    {intervalMask({0, 4, 8}), "aug"},
    {intervalMask({0, 2, 7}), "sus2"},
    {intervalMask({0, 5, 7}), "sus4"},
    {intervalMask({0, 7}), "5"},
}};

}  // namespace

std::string_view pitchClassName(int midi, bool flats) {
  return (flats ? kFlatNames : kSharpNames)[pitchClass(midi)];
}

std::optional<std::string> _nameFromPitches(const std::vector<TabNote>& notes) {
  std::vector<int> classes;
  for (const TabNote& note : notes) {
    const int pc = pitchClass(note.midi);
    if (std::find(classes.begin(), classes.end(), pc) == classes.end()) classes.push_back(pc);
  }
  // Octaves of one pitch class name no chord. Returning here also keeps empty input away from
  // min_element below.
  if (classes.size() < 2) return std::nullopt;

  // min_element keeps the first of equal pitches.
  const int bass = pitchClass(
      std::min_element(notes.begin(), notes.end(),
                       [](const TabNote& a, const TabNote& b) { return a.midi < b.midi; })
          ->midi);
  // The bass is tried first, so C, D, G over C is Csus2, not Gsus4/C. The other roots follow in
  // input order.
  std::vector<int> roots = {bass};
  for (int pc : classes) {
    if (pc != bass) roots.push_back(pc);
  }

  for (int root : roots) {
    unsigned intervals = 0;
    // Adding 12 keeps the difference positive. For C, E, A with root A the intervals are 3, 7 and
    // 0, which match "m" and give Am/C when C is the bass.
    for (int pc : classes) intervals |= 1u << ((pc - root + 12) % 12);
    for (const ChordTemplate& chord : kTemplates) {
      if (chord.intervals != intervals) continue;
      std::string name = std::string(pitchClassName(root)) + std::string(chord.suffix);
      if (root != bass) name += "/" + std::string(pitchClassName(bass));
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> chordName(const std::vector<TabNote>& notes, Instrument instrument) {
  if (notes.size() < 2) return std::nullopt;
  if (std::optional<std::string> name = _nameFromPitches(notes)) return name;
  if (instrument != Instrument::guitar) return std::nullopt;
  if (std::optional<ChordGrip> grip = matchingGrip(notes)) return grip->name;
  return std::nullopt;
}

}  // namespace kestrum
