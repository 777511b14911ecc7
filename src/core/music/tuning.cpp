#include "core/music/tuning.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>

namespace kestrum {

namespace {

// A standard tuning written from its lowest string up: the intervals between neighbouring
// strings, the lowest string's pitch, and which string is the low E its name is taken from.
struct StandardShape {
  std::vector<int> intervals;
  int lowestMidi;
  std::size_t lowE;
};

const std::array<StandardShape, 6>& standardShapes() {
  static const std::array<StandardShape, 6> shapes = {{
      {{5, 5, 5}, 28, 0},              // four-string bass, E1 up
      {{5, 5, 5, 5}, 23, 1},           // five-string bass, B0 up
      {{5, 5, 5, 4, 5}, 40, 0},        // guitar, E2 up
      {{5, 5, 5, 5, 5}, 23, 1},        // six-string bass, B0 up to C3
      {{5, 5, 5, 5, 4, 5}, 35, 1},     // seven-string guitar, B1 up
      {{5, 5, 5, 5, 5, 4, 5}, 30, 2},  // eight-string guitar, F♯1 up
  }};
  return shapes;
}

// Further than this from standard, a tuning of the standard's shape is no longer called after it.
constexpr int kFarthestShift = 7;

int pitchClass(int midi) { return ((midi % 12) + 12) % 12; }

std::vector<int> lowestFirst(std::span<const int> openMidi) {
  return {openMidi.rbegin(), openMidi.rend()};
}

std::vector<int> intervalsOf(const std::vector<int>& low) {
  std::vector<int> out;
  for (std::size_t i = 1; i < low.size(); ++i) out.push_back(low[i] - low[i - 1]);
  return out;
}

// A standard tuning moved by shift semitones, with its lowest string dropped a further
// `dropped` semitones (0 or 2).
struct ShiftedStandard {
  const StandardShape* shape;
  int shift;
  int dropped;
};

std::optional<ShiftedStandard> asShiftedStandard(const std::vector<int>& low) {
  const std::vector<int> intervals = intervalsOf(low);
  for (const StandardShape& shape : standardShapes()) {
    if (shape.intervals.size() != intervals.size()) continue;
    for (const int dropped : {0, 2}) {
      std::vector<int> expected = shape.intervals;
      expected[0] += dropped;
      if (expected != intervals) continue;
      const int shift = low[0] + dropped - shape.lowestMidi;
      if (std::abs(shift) <= kFarthestShift) return ShiftedStandard{&shape, shift, dropped};
    }
  }
  return std::nullopt;
}

// The chord an open tuning sounds: its root's pitch class, and whether it is minor.
struct OpenChord {
  int root;
  bool minor;
};

std::optional<OpenChord> asOpenChord(const std::vector<int>& low) {
  if (low.size() < 5) return std::nullopt;
  std::set<int> classes;
  for (int midi : low) classes.insert(pitchClass(midi));
  if (classes.size() != 3) return std::nullopt;
  for (const int root : classes) {
    for (const bool minor : {false, true}) {
      const std::set<int> triad = {root, pitchClass(root + (minor ? 3 : 4)), pitchClass(root + 7)};
      if (triad == classes) return OpenChord{root, minor};
    }
  }
  return std::nullopt;
}

// Keys whose signature has flats: F B♭ E♭ A♭ D♭ G♭ major, D G C F B♭ E♭ minor.
bool flatKey(const OpenChord& chord) {
  static constexpr std::array<bool, 12> kMajor = {false, true,  false, true,  false, true,
                                                  true,  false, true,  false, true,  false};
  static constexpr std::array<bool, 12> kMinor = {true, false, true, true, false, true,
                                                  false, true, false, false, true, false};
  return (chord.minor ? kMinor : kMajor)[static_cast<std::size_t>(chord.root)];
}

// Below the nearest standard tuning of as many strings, summed over the strings.
bool lowered(const std::vector<int>& low) {
  std::optional<int> nearest, sumThere;
  for (const StandardShape& shape : standardShapes()) {
    if (shape.intervals.size() + 1 != low.size()) continue;
    int standard = shape.lowestMidi, sum = 0, distance = 0;
    for (std::size_t i = 0; i < low.size(); ++i) {
      if (i > 0) standard += shape.intervals[i - 1];
      sum += low[i] - standard;
      distance += std::abs(low[i] - standard);
    }
    if (!nearest || distance < *nearest) {
      nearest = distance;
      sumThere = sum;
    }
  }
  return sumThere && *sumThere < 0;
}

bool flatsFor(const std::vector<int>& low) {
  if (const auto standard = asShiftedStandard(low)) return standard->shift < 0;
  if (const auto chord = asOpenChord(low)) return flatKey(*chord);
  return lowered(low);
}

std::string joined(const std::vector<int>& low, bool flats, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < low.size(); ++i) {
    if (i > 0) out += separator;
    out += noteLetter(low[i], flats);
  }
  return out;
}

}  // namespace

std::string noteLetter(int midi, bool flats) {
  static constexpr const char* kSharps[] = {"C", "C♯", "D", "D♯", "E", "F",
                                            "F♯", "G", "G♯", "A", "A♯", "B"};
  static constexpr const char* kFlats[] = {"C", "D♭", "D", "E♭", "E", "F",
                                           "G♭", "G", "A♭", "A", "B♭", "B"};
  return (flats ? kFlats : kSharps)[pitchClass(midi)];
}

std::string tuningName(std::span<const int> openMidi) {
  if (openMidi.empty()) return {};
  const std::vector<int> low = lowestFirst(openMidi);
  const bool flats = flatsFor(low);
  if (const auto standard = asShiftedStandard(low)) {
    if (standard->dropped) return "Drop " + noteLetter(low[0], flats);
    if (standard->shift == 0) return "Standard";
    const int lowE = low[standard->shape->lowE];
    return noteLetter(lowE, flats) + " standard";
  }
  if (low == std::vector<int>{38, 45, 50, 55, 59, 62}) return "Double drop D";
  if (low == std::vector<int>{38, 45, 50, 55, 57, 62}) return "DADGAD";
  if (const auto chord = asOpenChord(low))
    return "Open " + noteLetter(chord->root, flats) + (chord->minor ? " minor" : "");
  return joined(low, flats, " ");
}

std::string tuningCaption(std::span<const int> openMidi, int capo) {
  std::string caption = isStandardTuning(openMidi) ? std::string() : tuningName(openMidi);
  if (capo > 0) caption += (caption.empty() ? "" : " · ") + std::string("Capo ") + std::to_string(capo);
  return caption;
}

bool isStandardTuning(std::span<const int> openMidi) {
  const std::vector<int> low = lowestFirst(openMidi);
  const auto standard = asShiftedStandard(low);
  return standard && standard->shift == 0 && standard->dropped == 0;
}

bool spelledWithFlats(std::span<const int> openMidi) { return flatsFor(lowestFirst(openMidi)); }

std::vector<std::string> stringLabels(std::span<const int> openMidi) {
  const bool flats = spelledWithFlats(openMidi);
  std::vector<std::string> labels;
  for (int midi : openMidi) labels.push_back(noteLetter(midi, flats));
  return labels;
}

}  // namespace kestrum
