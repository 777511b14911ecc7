#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/instrument.h"
#include "core/models/tab_song.h"

namespace kestrum {

// The name of a pitch class (MIDI number modulo 12, C = 0), spelled with sharps or flats.
std::string_view pitchClassName(int midi, bool flats = false);

// The chord symbol (E, Am/C, F#7, E5) of the notes of one moment, or none. Pitches decide
// first; on guitar a known grip names what the pitches cannot.
std::optional<std::string> chordName(const std::vector<TabNote>& notes, Instrument instrument);

// The pitch rules alone: a root-position reading wins over any inversion.
std::optional<std::string> _nameFromPitches(const std::vector<TabNote>& notes);

}  // namespace kestrum
