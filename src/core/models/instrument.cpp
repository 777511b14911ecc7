/*
 * Looks up what belongs to guitar or bass in fixed tables: open-string pitches, string letters,
 * label and saved name. Tables run from string 1, the highest, downward.
 */
#include "core/models/instrument.h"

namespace kestrum {

namespace {
constexpr int kGuitarOpen[] = {64, 59, 55, 50, 45, 40};
// String 1 of the bass is G2 so that the four strings are the usual G D A E.
constexpr int kBassOpen[] = {43, 38, 33, 28};
constexpr std::string_view kGuitarNames[] = {"E", "B", "G", "D", "A", "E"};
constexpr std::string_view kBassNames[] = {"G", "D", "A", "E"};
}  // namespace

std::string_view label(Instrument instrument) {
  return instrument == Instrument::bass ? "Bass" : "Guitar";
}

std::span<const int> openMidi(Instrument instrument) {
  if (instrument == Instrument::bass) return kBassOpen;
  return kGuitarOpen;
}

// Must stay as long as the matching pitch table, since stringCount counts pitches, not letters.
std::span<const std::string_view> stringNames(Instrument instrument) {
  if (instrument == Instrument::bass) return kBassNames;
  return kGuitarNames;
}

int stringCount(Instrument instrument) { return static_cast<int>(openMidi(instrument).size()); }

std::string_view nameOf(Instrument instrument) {
  return instrument == Instrument::bass ? "bass" : "guitar";
}

// Matches the exact lower-case names from nameOf, so the label "Bass" gives nullopt, as does an
// empty name.
std::optional<Instrument> instrumentNamed(std::string_view name) {
  if (name == "guitar") return Instrument::guitar;
  if (name == "bass") return Instrument::bass;
  return std::nullopt;
}

}  // namespace kestrum
