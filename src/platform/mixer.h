#pragma once

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/output_clock.h"
#include "core/audio/peak_limiter.h"

namespace kestrum {

using SoundId = int;
using VoiceHandle = int;

// The samples of a 16-bit PCM WAV file image, mixed down to mono and resampled to rateHz;
// none when the bytes are not such a file.
std::optional<std::vector<std::int16_t>> monoPcmOfWav(const QByteArray& wav, int rateHz);

// A source that renders straight into the mix (the band's synthesiser), on the output's side.
class MixSource {
 public:
  virtual ~MixSource() = default;
  // Adds the next mix.size() frames at rateHz to mix, in 16-bit sample units; the first of them is
  // heard at heardAtUs on the clock of the output's reports (the steady clock). Must not allocate.
  virtual void mixInto(std::span<float> mix, int rateHz, std::int64_t heardAtUs) = 0;
};

// Mixes mono 16-bit sounds and buffer streams into one output at a fixed rate, through a peak limiter. A sound plays once
// and its voice ends; a buffer stream's voice lasts and plays silence while its buffer is empty.
// The audio output may pull from another thread, so every call takes the lock; the lock is held only
// to copy samples, never while the source (the band's synthesiser) renders.
class Mixer {
 public:
  explicit Mixer(int sampleRateHz)
      : sampleRateHz_(sampleRateHz),
        clock_(std::max(sampleRateHz, 1)),
        limiter_(sampleRateHz, 32767.0f),
        tap_(static_cast<std::size_t>(std::max(sampleRateHz, 1)) * kTapSeconds, 0.0f) {}

  int sampleRateHz() const { return sampleRateHz_; }

  SoundId addSound(std::vector<std::int16_t> samples);
  // capacitySamples bounds the buffer: appending beyond it drops the oldest samples.
  SoundId addStream(int capacitySamples);
  // Appends little-endian 16-bit samples to a stream (an odd last byte is ignored).
  bool append(SoundId stream, const QByteArray& pcm);
  bool reset(SoundId stream);
  // Samples waiting in a stream's buffer.
  std::optional<std::int64_t> buffered(SoundId stream) const;

  // A sound asked for at askedAtUs (on the clock render is given) starts as far into the next render
  // as it was asked after the render before, so that it always follows the asking by the same time
  // rather than by whatever was left until the next render. Without a time it starts at once.
  std::optional<VoiceHandle> play(SoundId sound, double volume, std::optional<std::int64_t> askedAtUs = std::nullopt);
  // A sound that starts on the output sample heard at heardAtUs (on render's clock); one already due
  // starts at once. Consecutive sounds keep their spacing to the sample, whatever the pulls' sizes.
  std::optional<VoiceHandle> playAt(SoundId sound, double volume, std::int64_t heardAtUs);
  // Ends a voice, sounding or waiting; false when there is none.
  bool stop(VoiceHandle voice);
  bool setVolume(VoiceHandle voice, double volume);
  bool playing(VoiceHandle voice) const;

  // Mixed in on every render from now on; none takes it out. The source it replaces is let go on the
  // calling thread, once no render holds it, never on the output's.
  void setSource(std::shared_ptr<MixSource> source);

  // Fills out with the next samples of the mix, whose first is heard heardInUs from now, and moves
  // every voice on. nowUs is the time of this render, on the clock of play's askedAtUs. The output's
  // clock (when each of its frames is heard, see OutputClock) holds steady through the reports'
  // jitter, so sounds placed on it keep their distances to the sample.
  void render(std::span<std::int16_t> out, std::int64_t heardInUs = 0, std::optional<std::int64_t> nowUs = std::nullopt);

  // The output ran dry or starts (from any thread): its reports over the next settleUs of output
  // are taken as they come.
  void outputRanDry(std::int64_t settleUs);

  // What was rendered, as heard: fills out (-1 .. 1) with the samples heard from heardAtUs on, on the
  // clock render is given (zeros where none is kept or none was heard yet). False before a timed render.
  bool heard(std::int64_t heardAtUs, std::span<double> out) const;

  // When the first frame not rendered yet is heard, on the output's clock: the earliest a sound asked
  // for now can start on its own sample. None before a timed render.
  std::optional<std::int64_t> nextHeardUs() const;

 private:
  struct Source {
    bool stream = false;
    std::vector<std::int16_t> samples;  // a sound's samples
    std::deque<std::int16_t> buffer;    // a stream's waiting samples
    std::size_t capacity = 0;
  };
  struct Voice {
    SoundId source = 0;
    double volume = 1;
    std::size_t position = 0;
    std::optional<std::int64_t> askedAtUs;
    std::optional<std::int64_t> heardAtUs;
    std::optional<std::int64_t> waitSamples;  // silence before it starts, once placed (for heardAtUs: this pull)
  };

  int sampleRateHz_;
  mutable std::mutex lock_;
  std::map<SoundId, Source> sources_;
  std::map<VoiceHandle, Voice> voices_;
  SoundId nextSource_ = 1;
  VoiceHandle nextVoice_ = 1;
  // Under the lock: the voices' share of the next frames into mix_, the first heard at blockHeardUs.
  void mixVoices(std::size_t frames, std::optional<std::int64_t> nowUs, std::optional<double> blockHeardUs);
  void letGoOfRetired();  // under the lock

  std::vector<float> mix_;  // the output side's
  std::optional<std::int64_t> lastRenderUs_;
  // The output's clock, the render side's own.
  OutputClock clock_;
  std::atomic<std::int64_t> drySettleUs_ = 0;  // set by outputRanDry, taken by the next render
  PeakLimiter limiter_;  // the master output's, in 16-bit sample units
  static constexpr std::int64_t kNotHeard = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> nextHeardUs_{kNotHeard};  // written by the render, read by any thread
  std::shared_ptr<MixSource> source_;
  std::vector<std::shared_ptr<MixSource>> retired_;  // replaced sources a render may still hold
  // What was rendered, for heard(): a lock of its own, held only to copy.
  static constexpr std::size_t kTapSeconds = 2;
  mutable std::mutex tapLock_;
  std::vector<float> tap_;  // the newest output, circular
  std::int64_t tapEnd_ = 0;  // samples rendered
  std::optional<std::int64_t> tapEndHeardUs_;  // when the sample after the newest is heard
};

}  // namespace kestrum
