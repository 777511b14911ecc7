#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/chord_book.h"

namespace kestrum {

// One string of a chord diagram.
struct ChartString {
  std::optional<int> fret;  // none = muted, 0 = open
  std::optional<FrettingFinger> finger;  // only on fretted strings
  std::optional<std::string> note;  // pitch-class name; none for a muted string
  bool operator==(const ChartString&) const = default;
};

// A finger lying flat across the columns fromColumn to toColumn at one fret.
struct ChartBarre {
  FrettingFinger finger = FrettingFinger::indexFinger;
  int fret = 0;
  int fromColumn = 0;
  int toColumn = 0;
  bool operator==(const ChartBarre&) const = default;
};

// The model of a chord diagram. Column 0 is string 6 (the lowest), column 5 is string 1.
struct ChordChart {
  int baseFret = 0;  // 0 at the nut, else the first fret row shown
  int fretCount = 4;  // fret rows shown, at least 4
  std::array<ChartString, 6> strings;
  std::vector<ChartBarre> barres;

  // True when the column's string is pressed by one of the barres, so it needs no own dot.
  bool covers(int column) const;
  bool operator==(const ChordChart&) const = default;
};

ChordChart chartFor(const ChordGrip& grip, bool flats);

}  // namespace kestrum
