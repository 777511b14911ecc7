#pragma once

#include <vector>

#include "core/models/instrument.h"
#include "core/models/tab_song.h"

namespace kestrum {

// Gives a fretting finger to every fretted note that has none: single notes by hand position
// (one finger per fret), chords from a known grip or by barre groups, and quick same-fret hops
// across strings spread over neighbouring fingers. Returns a list of the same length and order;
// only fingers change, and notes that came with a finger are left alone.
std::vector<TabNote> assignPositionFingers(const std::vector<TabNote>& notes, Instrument instrument);

}  // namespace kestrum
