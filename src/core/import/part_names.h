#pragma once

#include <vector>

#include "core/import/imported_score.h"

namespace kestrum {

// Drops generic-named tracks (Track 1, Guitar 2, Untitled) that repeat an earlier track note for
// note, and names the remaining generic ones after what they play: "Single notes", "Chords",
// "Two notes" or "Harmony", numbered when a name is shared. Specific names are kept.
std::vector<ImportedTrack> namePlayableParts(const std::vector<ImportedTrack>& tracks);

}  // namespace kestrum
