#pragma once

#include <optional>
#include <vector>

#include "core/models/tab_song.h"

namespace kestrum {

// The index finger lying across several strings at one fret; the fret is that of the notes.
struct IndexBarre {
  int firstString = 1;
  int lastString = 2;  // always greater than firstString
  bool operator==(const IndexBarre&) const = default;
};

// The index-finger barre among the notes of one moment, or none.
std::optional<IndexBarre> indexBarre(const std::vector<TabNote>& notes);

}  // namespace kestrum
