#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/models/band.h"
#include "core/models/tab_song.h"

namespace kestrum {

// MIDI channels the band plays on, one per track; tracks beyond them are left out.
inline constexpr int kBandChannels = 64;
using TrackGains = std::array<float, kBandChannels>;
constexpr TrackGains fullTrackGains() {
  TrackGains gains{};
  for (float& g : gains) g = 1.0f;
  return gains;
}

// What the band plays into: the synthesiser, or a fake in tests. Frames count from the first
// frame of the block being rendered; events come in frame order.
class BandSynth {
 public:
  virtual ~BandSynth() = default;
  // bendRange: semitones at either end of the pitch wheel, which starts at rest.
  virtual void setupChannel(int channel, int program, bool percussion, int bendRange) = 0;
  virtual void channelVolume(int channel, int volume) = 0;  // 0 to 127
  virtual void noteOn(int frame, int channel, int key, int velocity) = 0;
  virtual void noteOff(int frame, int channel, int key) = 0;
  virtual void pitchBend(int frame, int channel, int value) = 0;  // 0 to 16383
  // Every sounding voice stops at once.
  virtual void silence(int frame) = 0;
};

// Where the run stands for one block of output.
struct BandCue {
  bool playing = false;
  double songMs = 0;  // under the playhead when the block's first frame leaves the speaker
  double speed = 1.0;
  // The loop in force (song ms, end exclusive); the band wraps with it.
  std::optional<double> loopStartMs;
  std::optional<double> loopEndMs;
  // The end of the count-in: nothing starts before it.
  double quietBeforeMs = -std::numeric_limits<double>::infinity();
  // Changes with every jump of the playhead (play, pause, seek, a new loop or song).
  std::uint32_t epoch = 0;
  double bandGain = 1.0;   // every track but the player's own; 0 is off
  double guideGain = 0.0;  // the player's own track; 0 is off
  double level = 1.0;      // the song's own level on everything the band plays (from its loudness)
  // Each track's own share on top (by track: its fader, mute and solo); 0 is silent.
  TrackGains trackGains = fullTrackGains();
};

// One track's place in the band's mix, as the player set it.
struct TrackMix {
  double volume = 1.0;  // 0 to 1, a fader: half way is 12 dB down
  bool muted = false;
  bool solo = false;
  bool operator==(const TrackMix&) const = default;
};

// One song's mix: the band's, the guide's and the metronome's volumes (faders, 0 to 1) and each
// track's place, by track.
struct SongMix {
  double band = 0.8;
  double guide = 0.35;
  double metronome = 1.0;
  std::vector<TrackMix> tracks;
  bool operator==(const SongMix&) const = default;
};

// The share of each track: its fader, 0 when muted, and 0 for every other band track while any
// band track is soloed. The player's own track (the guide) is left to its own switch and volume.
// Tracks without an entry play at full.
TrackGains trackGainsOf(const Band& band, const std::vector<TrackMix>& mix);

// Turns the arrangement and the run's position into note starts and stops, block by block, on the
// audio side. Everything is sized when it is made: rendering a block never allocates.
class BandScheduler {
 public:
  // Channels beyond this are left out; a synthesiser offers this many.
  static constexpr int kChannels = kBandChannels;
  // A block further than this (song ms) from where the last one ended is a jump.
  static constexpr double kJumpMs = 40;

  explicit BandScheduler(Band band);

  // Sets up every channel; call before the first block.
  void setup(BandSynth& synth) const;
  // Plays one block of frames at rateHz.
  void render(const BandCue& cue, int frames, int rateHz, BandSynth& synth);

  std::size_t noteCount() const { return notes_.size(); }
  std::size_t sounding() const { return active_.size(); }

 private:
  struct Note {
    double timeMs;
    double endMs;
    int channel;
    int key;
    int velocity;
  };
  struct Bend {
    double timeMs;
    int channel;
    int value;
  };
  struct Sounding {
    double endMs;
    int channel;
    int key;
  };

  void jumpTo(double songMs, int frame, BandSynth& synth);
  void wrap(double loopStartMs, int frame, BandSynth& synth);
  void seekCursor(double ms);
  // Every pitch wheel back at rest, as a jump leaves no note sounding.
  void restWheels(int frame, BandSynth& synth);
  void playSpan(double fromMs, double toMs, int firstFrame, int frames, double framesPerMs, const BandCue& cue,
                BandSynth& synth);
  // Stops every sounding note that ends before ms (or at it, when inclusive).
  void stopUntil(double ms, bool inclusive, double fromMs, int firstFrame, int frames, double framesPerMs,
                 BandSynth& synth);
  static int frameAt(double ms, double fromMs, int firstFrame, int frames, double framesPerMs);
  void sendVolumes(const BandCue& cue, BandSynth& synth);
  // What a track plays at: its master (the band's or the guide's) times its own share.
  double gainOf(const BandCue& cue, std::size_t track) const;

  Band band_;
  std::vector<Note> notes_;      // in time order
  std::vector<Bend> bends_;      // in time order
  std::vector<int> wheel_;       // per channel
  std::vector<Sounding> active_;  // capacity fixed at construction
  std::vector<int> channelOf_;    // per band track; -1 when left out
  std::size_t next_ = 0;
  std::size_t nextBend_ = 0;
  bool rolling_ = false;
  std::uint32_t epoch_ = 0;
  double expectedMs_ = 0;
  double quietBeforeMs_ = -std::numeric_limits<double>::infinity();
  double bandGain_ = -1;
  double guideGain_ = -1;
  TrackGains trackGains_{};
};

// The beat of the bar (0 first) that the song time lies in, with the bar's index; none outside
// every bar.
struct BarBeat {
  int bar = 0;
  int beat = 0;
  double sinceMs = 0;  // song ms since the beat began
};
std::optional<BarBeat> barBeatAt(const std::vector<SongBar>& bars, double songMs);

}  // namespace kestrum
