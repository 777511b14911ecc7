#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrum {
class GuitarEar;
class SettingsStore;
}  // namespace kestrum

namespace kestrum::rig {

// When the band's drum hits left the rig's speakers, against when the playhead passed their notes.
struct BandTiming {
  std::size_t expected = 0;       // notes the playhead passed
  std::vector<double> offsetsMs;  // one per hit found: heard minus passed (positive: late)

  double medianAbsMs() const;
  double p90AbsMs() const;
  double medianSignedMs() const;
};

// The SoundFont the band plays the rig's drums with: TimGM6mb, a font made for checking.
inline constexpr const char* kBandRigSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Plays a song whose band is one drum track (a wood block every 500 ms for `seconds` of song) at
// `speed` through the product's path (the started ear, its playback engine, the backing band and a
// practice run advanced by a display-rate timer), records the Speakers monitor with parec and finds
// the hits. None when the SoundFont or the recording cannot be had.
std::optional<BandTiming> measureBandTiming(GuitarEar& ear, SettingsStore& store, double speed, double seconds);

// The count-in's and the metronome's clicks on the rig's speakers: the gaps between them against the
// beat: each gap less the beat's length.
struct ClickGaps {
  std::size_t clicks = 0;
  double firstLateMs = 0;          // the first click after the press, against the second
  std::vector<double> errorsMs;  // from the second click on

  double largestMs() const;
  double p99Ms() const;
};

// Plays a song of `seconds` at `bpm` with the metronome on from its count-in on, through the product's
// path as measureBandTiming does, and finds the clicks on the Speakers monitor. None when the
// recording cannot be had.
std::optional<ClickGaps> measureClickGaps(GuitarEar& ear, SettingsStore& store, int bpm, double seconds);

}  // namespace kestrum::rig
