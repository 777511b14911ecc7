#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kestrum
