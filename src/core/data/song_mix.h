#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/music/band_scheduler.h"

namespace kestrum {

// A song's mix as kept beside the song: compact JSON {"band":0.8,"guide":0.35,"metronome":1,
// "tracks":[{"volume":1,"muted":false,"solo":false}, ...]}.
std::string encodeSongMix(const SongMix& mix);
// Lenient like the settings: a missing or odd value keeps its default, a volume out of range is
// brought into 0 … 1; none when the text is not a JSON object.
std::optional<SongMix> parseSongMix(std::string_view text);

}  // namespace kestrum
