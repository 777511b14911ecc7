#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

// A guitar chord shape in standard tuning. Entry k belongs to string k+1 (string 1 is the
// highest); a fret of 0 is an open string, an absent fret a string that is not played.
struct ChordGrip {
  std::string name;
  std::array<std::optional<int>, 6> frets;
  std::array<std::optional<FrettingFinger>, 6> fingers;

  // The finger for string number 1 to 6; none for open, unplayed or unknown strings.
  std::optional<FrettingFinger> fingerOn(int string) const;
  bool operator==(const ChordGrip&) const = default;
};

// A grip in the notation of chord tables, string 1 first: frets as numbers or "x" separated by
// spaces ("x 5 3 2 4 2"), fingers as one letter each, I, M, R, P or "-" ("-PMIRI").
// Throws std::invalid_argument on anything else.
ChordGrip gripFrom(std::string name, std::string_view frets, std::string_view fingers);
std::array<std::optional<FrettingFinger>, 6> fingersFrom(std::string_view fingers);

// The grips that recognise chords, earliest first: the twelve well-known grips, followed by
// every catalog grip once the chord catalog has been built. The reference stays valid.
const std::vector<ChordGrip>& gripsToMatch();

// Called once by the chord catalog when it is built; later calls change nothing.
void extendGripsToMatch(const std::vector<ChordGrip>& catalogGrips);

// The first grip of gripsToMatch that the notes of one moment sound, or none.
std::optional<ChordGrip> matchingGrip(const std::vector<TabNote>& notes);

// One note per played string, string 1 first; fretted strings carry the grip's finger.
std::vector<TabNote> notesForGrip(const ChordGrip& grip, int timeMs, int durationMs);

}  // namespace kestrum
