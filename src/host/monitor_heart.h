#pragma once

// The guitar monitor's audio work, free of any platform: a backend (PipeWire, WASAPI) feeds captured
// frames in, asks for render frames out, and the UI thread takes the finished PCM blocks.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/guitar_channels.h"

namespace kestrum {

// Scheduled clicks on their way to the audio thread, without a lock: the UI thread pushes, the audio
// thread takes. While kSlots wait (clicks are planned a fraction of a second ahead) a new one is dropped.
class ClickQueue {
 public:
  static constexpr std::size_t kSlots = 32;
  struct Entry {
    ScheduledClick click;
    std::uint32_t generation = 0;  // the cancels made before it was sent
  };

  // UI thread: false when full.
  bool push(const Entry& entry);
  // Audio thread: the oldest waiting, if any.
  bool pop(Entry& entry);
  // While no audio thread runs.
  void clear() { taken_.store(written_.load()); }

 private:
  std::array<Entry, kSlots> slots_{};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> taken_{0};
};

// Commands for the audio thread, written on the UI thread with atomic exchanges and read there.
struct MonitorControls {
  std::atomic<bool> speakerOn{true};
  std::atomic<float> gain{4.0f};
  std::atomic<std::int32_t> clickRequest{0};  // 1 plain, 2 accented, 0 none waiting
  ClickQueue scheduledClicks;
  // Raised by each cancel: a scheduled click sent before it is dropped, or stopped while it sounds.
  std::atomic<std::uint32_t> clickGeneration{0};
};

// How one sample is stored in a device buffer: interleaved frames of `channels` samples.
struct SampleFormat {
  int bytesPerSample = 4;  // 2, 3 or 4; any other size reads as 0 and writes nothing
  bool isFloat = true;     // with 4 bytes: 32-bit IEEE float, else signed integer
  int channels = 1;

  int frameBytes() const { return bytesPerSample * channels; }
};

// One sample of a device buffer in -1 … 1 (integers are scaled by 2^-(bits-1)).
float readSample(const std::uint8_t* at, const SampleFormat& format);
// Writes a value clamped to -1 … 1 in the format's sample size (integers truncated toward zero).
void writeSample(std::uint8_t* at, float value, const SampleFormat& format);

// PCM block length for the application: N = max(256, rate ÷ 200) samples.
int blockSamplesFor(int captureRate);

// The guitar waiting to be monitored: a fixed ring that drops its oldest sample when full.
class MonitorRing {
 public:
  static constexpr std::size_t kCapacity = 16384;

  void push(float x);
  float oldest() const { return samples_[head_]; }
  void dropOldest(std::size_t count = 1);
  // Drops the oldest samples until at most `count` remain.
  void keepNewest(std::size_t count);
  void clear() { head_ = count_ = 0; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<float, kCapacity> samples_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Finished blocks on their way to the UI thread, without a lock: one producer (the audio thread) and
// one consumer (the UI thread). Each drain hands over the newest 32 blocks at most (older ones are
// dropped), and only one wake-up is outstanding at a time. The audio thread never overwrites a slot
// the UI thread has not taken: while kSlots blocks (about 1.4 s at 48000 Hz) wait, new ones are dropped.
class BlockQueue {
 public:
  static constexpr std::size_t kMaxBlocks = 32;
  static constexpr std::size_t kSlots = 256;

  // Sizes every slot; call while no audio thread runs.
  void configure(std::size_t blockBytes);
  // Audio thread: true when the UI thread must be woken (no wake-up was on its way).
  bool push(const std::uint8_t* block);
  // UI thread: hands the newest 32 waiting blocks to onBlock, oldest first.
  void drain(const std::function<void(const std::uint8_t* block, std::size_t bytes)>& onBlock);
  // While no audio thread runs.
  void clear();
  // Blocks dropped because more than 32 were waiting, since configure.
  std::size_t dropped() const { return dropped_.load(); }

 private:
  std::size_t blockBytes_ = 0;
  std::vector<std::uint8_t> slots_;  // kSlots blocks, a ring
  // Blocks ever written and ever taken; the slot of block n is n % kSlots.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<bool> drainPosted_{false};
  std::atomic<std::size_t> dropped_{0};
  std::vector<std::uint8_t> handed_;  // UI thread only: the blocks of one drain
};

// Plays the click (ClickSound) one sample at a time at the render rate, at a volume of 0 … 1.
class ClickGenerator {
 public:
  void start(bool accent, int renderRate, double volume = 1.0);
  void stop() { index_ = total_; }
  bool sounding() const { return index_ < total_; }
  // The next sample, 0 once the click is over.
  float next();
  long total() const { return total_; }

 private:
  long index_ = 0;
  long total_ = 0;
  double frequency_ = 0;
  double volume_ = 1.0;
  int rate_ = 48000;
};

// The monitor's audio state: capture turns frames into ring samples and PCM blocks, render plays the
// ring (resampled by nearest sample, trimmed to two render periods) and the click. One audio thread
// calls capture and render; the UI thread drains blocks and sets the controls.
class MonitorHeart {
 public:
  explicit MonitorHeart(MonitorControls& controls);
  MonitorHeart(const MonitorHeart&) = delete;
  MonitorHeart& operator=(const MonitorHeart&) = delete;

  // Optional, set before streaming: called on the audio thread when blocks wait and no wake-up is on its
  // way, so it must take no lock and allocate nothing (an event set, an eventfd written).
  void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

  // Before streaming (allocates): the rates of the opened streams. Switches monitoring on.
  void begin(int captureRate, int renderRate);
  // After the audio thread has ended: empties the ring, the accumulator, the pending samples and the
  // queue, and switches monitoring on.
  void reset();

  // Audio thread: one captured packet; only the first channel is heard. Silent packets count as 0.
  void capture(const std::uint8_t* data, std::size_t frames, const SampleFormat& format, bool silent = false);
  void capture(const float* mono, std::size_t frames);

  // Audio thread, once per fill before choosing its length: takes the click request and the scheduled
  // clicks, lets a cancel silence theirs, and empties the ring when the speaker is off.
  void beginRender();
  // Whether a fill now would sound: the ring holds guitar, a click is sounding or one is planned.
  bool hasSound() const { return !ring_.empty() || click_.sounding() || plannedCount_ > 0; }
  // Writes `frames` frames, every channel the same; the first is heard at firstHeardUs (the steady
  // clock's µs, as the device reports its delay), so a scheduled click starts on its own sample, or on
  // the first one when it is due already. False when the speaker is off and no click sounds: the
  // buffer then holds silence.
  bool render(std::uint8_t* data, std::size_t frames, const SampleFormat& format, std::int64_t firstHeardUs);

  // UI thread: the finished blocks, 2N little-endian bytes each, oldest first.
  void drain(const std::function<void(const std::uint8_t* block, std::size_t bytes)>& onBlock) {
    queue_.drain(onBlock);
  }

  // UI thread: blocks lost because the UI thread left 32 waiting, since the streams opened.
  std::size_t droppedBlocks() { return queue_.dropped(); }

  int captureRate() const { return captureRate_; }
  int renderRate() const { return renderRate_; }
  int blockSamples() const { return blockSamples_; }
  const MonitorRing& ring() const { return ring_; }

 private:
  void take(float x);
  // The frame of this fill (from firstHeardUs) where the earliest planned click starts, and which it is;
  // none planned: SIZE_MAX.
  std::size_t nextClickFrame(std::int64_t firstHeardUs, std::size_t& which) const;
  void startPlanned(std::size_t which);

  MonitorControls& controls_;
  std::function<void()> wake_;
  int captureRate_ = 48000;
  int renderRate_ = 48000;
  int blockSamples_ = 256;
  MonitorRing ring_;
  std::vector<std::uint8_t> pending_;  // one block's bytes, filled to pendingSamples_
  int pendingSamples_ = 0;
  BlockQueue queue_;
  ClickGenerator click_;
  std::array<ClickQueue::Entry, ClickQueue::kSlots> planned_{};  // taken from the queue, not yet started
  std::size_t plannedCount_ = 0;
  std::uint32_t generation_ = 0;              // as read at the last beginRender
  std::optional<std::uint32_t> soundingOf_;  // the sounding click's generation when it was scheduled
  bool speakerOn_ = true;  // as read at the last beginRender
  double accumulator_ = 0;
};

}  // namespace kestrum
