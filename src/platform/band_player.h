#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/music/band_scheduler.h"
#include "platform/mixer.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace kestrum {

// Microseconds on the steady clock that the band's anchors are given in.
std::int64_t steadyMicros();

// The General MIDI SoundFont the product plays the band with: the first of the system's that exists.
std::optional<std::string> installedSoundFont();

// The band's loudness at full volume (every track but the player's own at full, level 1), as
// LoudnessMeter gives it in the mix's 16-bit units: rendered on the calling thread by a synthesiser of
// its own over a minute of the song from 0:30 (or the whole of a shorter one). None when the
// SoundFont cannot be read, the band is silent, or stop was set meanwhile.
std::optional<double> bandLoudnessDb(const std::string& soundFont, const Band& band, int rateHz,
                                     const std::atomic<bool>& stop);

// The backing band: the song's tracks on a SoundFont synthesiser (FluidSynth), rendered straight
// into the playback engine's mix, so band, clicks and monitoring share one output clock. The UI
// thread gives it the song and, every frame, where the run stands; the output side renders block by
// block without allocating, from the song time the block will have when it leaves the speaker.
class BandPlayer final : public MixSource {
 public:
  // Loads the SoundFont on a thread of its own, so nothing waits for it; until it is loaded the band
  // is silent.
  BandPlayer(std::string soundFontPath, int sampleRateHz);
  ~BandPlayer() override;
  BandPlayer(const BandPlayer&) = delete;
  BandPlayer& operator=(const BandPlayer&) = delete;

  bool loaded() const { return loaded_.load(); }
  // Waits for the SoundFont; false when it could not be read.
  bool waitLoaded();

  void setSong(Band band);
  // Where the run stood at atUs on the steady clock.
  void setCue(const BandCue& cue, std::int64_t atUs);
  void mixInto(std::span<float> mix, int rateHz, std::int64_t heardAtUs) override;
  // One block for a given place of the run, as mixInto renders it; for benchmarks and tools that
  // keep time themselves. Call from one thread at a time, and not beside a playing output.
  void render(std::span<float> mix, int rateHz, const BandCue& cue);

 private:
  class Renderer;

  void load(std::string path, int sampleRateHz);

  std::thread loader_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> failed_{false};
  _fluid_hashtable_t* settings_ = nullptr;
  _fluid_synth_t* synth_ = nullptr;
  int rateHz_ = 0;

  // Shared with the output side, which only ever tries the lock and never waits for it.
  std::mutex lock_;
  BandCue cue_;
  std::int64_t cueAtUs_ = 0;
  std::unique_ptr<BandScheduler> pending_;
  std::unique_ptr<BandScheduler> retired_;

  // The output side's own.
  std::unique_ptr<BandScheduler> scheduler_;
  BandCue lastCue_;
  std::int64_t lastCueAtUs_ = 0;
  std::unique_ptr<Renderer> renderer_;
  int quietBlocks_ = 0;
};

}  // namespace kestrum
