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

// A song's band level (see bandLevelDb), kept beside the song with the SoundFont it was measured on:
// {"soundFont":"/usr/share/sounds/sf2/FluidR3_GM.sf2","db":3.5}. Another SoundFont measures anew.
struct BandLevel {
  std::string soundFont;
  double db = 0;
  bool operator==(const BandLevel&) const = default;
};
std::string encodeBandLevel(const BandLevel& level);
// None when the text is not such an object (a level out of range is brought into range).
std::optional<BandLevel> parseBandLevel(std::string_view text);

}  // namespace kestrum
