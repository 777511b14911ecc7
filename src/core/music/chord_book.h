#pragma once

#include <optional>
#include <vector>

#include "core/models/tab_song.h"
#include "core/music/chord_grip.h"

namespace kestrum {

// The grips that recognise chords, earliest first: the twelve well-known grips, then every grip
// of the chord catalog in catalog order. Always the same list, whatever was used before.
const std::vector<ChordGrip>& gripsToMatch();

// The first grip of gripsToMatch that the notes of one moment sound, or none.
std::optional<ChordGrip> matchingGrip(const std::vector<TabNote>& notes);

// One note per played string, string 1 first; fretted strings carry the grip's finger.
std::vector<TabNote> notesForGrip(const ChordGrip& grip, int timeMs, int durationMs);

}  // namespace kestrum
