#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrum {

// One sounding note of the arrangement, in song ms at 100 % speed.
struct BandNote {
  double timeMs = 0;
  double durationMs = 0;
  int key = 60;       // MIDI key; a drum sound on a percussion track
  int velocity = 96;  // 1 to 127
  bool operator==(const BandNote&) const = default;
};

// The track's pitch wheel from then on: bends, slides and vibrato.
struct BandBend {
  static constexpr int kAtRest = 8192;
  double timeMs = 0;
  int value = kAtRest;  // 0 to 16383
  bool operator==(const BandBend&) const = default;
};

// One track of the song as General MIDI plays it; notes and bends in time order.
struct BandTrack {
  std::string name;
  int program = 0;
  int channel = 0;
  bool percussion = false;
  int volume = 100;  // 0 to 127
  std::vector<BandNote> notes;
  int bendRange = 2;  // semitones at either end of the wheel
  std::vector<BandBend> bends;
  bool operator==(const BandTrack&) const = default;
};

// Every track of an imported song, shared by all the songs made from it.
using BandTracks = std::shared_ptr<const std::vector<BandTrack>>;

// What plays beside the player: the whole arrangement and which of its tracks is the player's own.
struct Band {
  BandTracks tracks;
  std::optional<int> ownTrack;

  bool empty() const { return !tracks || tracks->empty(); }
};

}  // namespace kestrum
