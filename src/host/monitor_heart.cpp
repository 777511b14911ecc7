/*
 * Carries guitar samples from capture to render and to the UI thread without a lock. Each captured
 * sample enters a ring, which render consumes at the ratio of the two rates, and a 16-bit block,
 * which is queued for the UI thread once full. Clicks come the other way, through the controls,
 * and are mixed into the output. Every fill needs beginRender before render, because render relies
 * on the speaker state and the planned clicks it leaves behind.
 */
#include "host/monitor_heart.h"

#include "core/audio/click_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrum {

namespace {

// Reads little-endian bytes, from 1 to 4 of them. The bytes 00 80 give 0x8000, which moves up 16
// bits and back down to become -32768.
std::int32_t signedBytes(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t(at[i]) << (8 * i);
  const int unused = 32 - 8 * bytes;
  // Shifting the top byte into the sign bit and back extends the sign.
  return std::int32_t(value << unused) >> unused;
}

void putBytes(std::uint8_t* at, std::int32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = std::uint8_t(std::uint32_t(value) >> (8 * i));
}

}  // namespace

float readSample(const std::uint8_t* at, const SampleFormat& format) {
  switch (format.bytesPerSample) {
    case 2:
      return float(signedBytes(at, 2)) * 0x1p-15f;
    case 3:
      return float(signedBytes(at, 3)) * 0x1p-23f;
    case 4:
      if (format.isFloat) {
        float x;
        std::memcpy(&x, at, sizeof x);
        return x;
      }
      return float(double(signedBytes(at, 4)) * 0x1p-31);
    default:
      return 0;
  }
}

void writeSample(std::uint8_t* at, float value, const SampleFormat& format) {
  const double x = std::clamp(double(value), -1.0, 1.0);
  switch (format.bytesPerSample) {
    case 2:
      // Scaling by 32767 keeps both ends in range: 1 becomes 32767 and -1 becomes -32767.
      putBytes(at, std::int32_t(x * 32767), 2);
      break;
    case 3:
      putBytes(at, std::int32_t(x * 8388607), 3);
      break;
    case 4:
      if (format.isFloat) {
        const float f = float(x);
        std::memcpy(at, &f, sizeof f);
      } else {
        // A value of 1 scales to 2^31, one more than an int32 can hold, so it is capped before the
        // cast; -1 fits exactly.
        putBytes(at, std::int32_t(std::min(x * 0x1p31, 2147483647.0)), 4);
      }
      break;
    default:
      break;
  }
}

// At 48000 Hz a 200th is 240, so the floor of 256 applies; at 96000 Hz a block is 480 samples, or
// 5 ms.
int blockSamplesFor(int captureRate) { return std::max(256, captureRate / 200); }

void MonitorRing::push(float x) {
  if (count_ == kCapacity) dropOldest();
  samples_[(head_ + count_) % kCapacity] = x;
  ++count_;
}

void MonitorRing::dropOldest(std::size_t count) {
  count = std::min(count, count_);
  head_ = (head_ + count) % kCapacity;
  count_ -= count;
}

void MonitorRing::keepNewest(std::size_t count) {
  if (count_ > count) dropOldest(count_ - count);
}

void BlockQueue::configure(std::size_t blockBytes) {
  blockBytes_ = blockBytes;
  slots_.assign(kSlots * blockBytes, 0);
  handed_.assign(kMaxBlocks * blockBytes, 0);
  written_.store(0);
  taken_.store(0);
  drainPosted_.store(false);
  dropped_.store(0);
}

bool BlockQueue::push(const std::uint8_t* block) {
  if (blockBytes_ == 0) return false;
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  // The difference is the number of waiting blocks. The acquire pairs with the release in drain(),
  // so a slot is reused only after its bytes were copied out.
  if (written - taken_.load(std::memory_order_acquire) >= kSlots) {
    dropped_.fetch_add(1);
  } else {
    std::memcpy(slots_.data() + (written % kSlots) * blockBytes_, block, blockBytes_);
    written_.store(written + 1);
  }
  // After the block is published: a drain that cleared the flag before now either sees the block or
  // is woken again.
  return !drainPosted_.exchange(true);
}

void BlockQueue::drain(const std::function<void(const std::uint8_t*, std::size_t)>& onBlock) {
  drainPosted_.store(false);
  const std::uint64_t written = written_.load();
  std::uint64_t from = taken_.load(std::memory_order_relaxed);
  // With 40 blocks waiting, the oldest 8 are counted as dropped and reading starts at written -
  // 32.
  if (written - from > kMaxBlocks) {
    dropped_.fetch_add(std::size_t(written - from - kMaxBlocks));
    from = written - kMaxBlocks;
  }
  const std::size_t bytes = blockBytes_;
  const auto count = std::size_t(written - from);
  // Copying everything first lets the slots go back before onBlock runs, so a slow listener
  // doesn't keep the ring full.
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(handed_.data() + i * bytes, slots_.data() + ((from + i) % kSlots) * bytes, bytes);
  }
  // The slots are free for the audio thread from here on.
  taken_.store(written, std::memory_order_release);
  for (std::size_t i = 0; i < count; ++i) onBlock(handed_.data() + i * bytes, bytes);
}

void BlockQueue::clear() {
  taken_.store(written_.load());
  drainPosted_.store(false);
}

bool ClickQueue::push(const Entry& entry) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  if (written - taken_.load(std::memory_order_acquire) >= kSlots) return false;
  slots_[written % kSlots] = entry;
  // The release publishes the entry stored just before it; pop() acquires written_ and so sees the
  // entry complete.
  written_.store(written + 1, std::memory_order_release);
  return true;
}

bool ClickQueue::pop(Entry& entry) {
  const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  if (taken == written_.load(std::memory_order_acquire)) return false;
  entry = slots_[taken % kSlots];
  taken_.store(taken + 1, std::memory_order_release);
  return true;
}

void ClickGenerator::start(bool accent, int renderRate, double volume) {
  index_ = 0;
  total_ = ClickSound::length(renderRate);
  frequency_ = ClickSound::hz(accent);
  volume_ = volume;
  rate_ = renderRate;
}

float ClickGenerator::next() {
  if (index_ >= total_) return 0;
  return float(volume_ * ClickSound::at(index_++, total_, frequency_, rate_));
}

// Starting with default rates gives the queue and the pending block a valid size before any stream
// is opened.
MonitorHeart::MonitorHeart(MonitorControls& controls) : controls_(controls) { begin(48000, 48000); }

void MonitorHeart::begin(int captureRate, int renderRate) {
  captureRate_ = captureRate;
  renderRate_ = renderRate;
  blockSamples_ = blockSamplesFor(captureRate);
  pending_.assign(std::size_t(blockSamples_) * 2, 0);
  queue_.configure(pending_.size());
  reset();
}

void MonitorHeart::reset() {
  ring_.clear();
  accumulator_ = 0;
  pendingSamples_ = 0;
  click_ = {};
  plannedCount_ = 0;
  soundingOf_.reset();
  controls_.scheduledClicks.clear();
  queue_.clear();
  controls_.speakerOn.exchange(true);
}

// The ring keeps the sample as it came, while the block gets it clamped and cut to 16 bits. The
// wake-up runs only when push() reports that none is outstanding.
void MonitorHeart::take(float x) {
  ring_.push(x);
  const auto pcm = std::int16_t(std::clamp(x, -1.0f, 1.0f) * 32767);
  putBytes(pending_.data() + 2 * pendingSamples_, pcm, 2);
  if (++pendingSamples_ < blockSamples_) return;
  pendingSamples_ = 0;
  if (queue_.push(pending_.data()) && wake_) wake_();
}

void MonitorHeart::capture(const std::uint8_t* data, std::size_t frames, const SampleFormat& format, bool silent) {
  const auto frameBytes = std::size_t(std::max(0, format.frameBytes()));
  // For a silent packet the data is never read, but zeros still flow, so the blocks keep pace with
  // the capture.
  for (std::size_t i = 0; i < frames; ++i) take(silent ? 0.0f : readSample(data + i * frameBytes, format));
}

void MonitorHeart::capture(const float* mono, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) take(mono[i]);
}

void MonitorHeart::beginRender() {
  // The exchange takes the request and clears it in one step, so it sounds once. Such a click has
  // no generation, so cancelClicks doesn't stop it.
  if (const std::int32_t request = controls_.clickRequest.exchange(0)) {
    click_.start(request == 2, renderRate_);
    soundingOf_.reset();
  }
  // Read before the queue: a click sent after a cancel carries that cancel and stays.
  generation_ = controls_.clickGeneration.load();
  if (soundingOf_ && *soundingOf_ < generation_) click_.stop();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plannedCount_; ++i) {
    // Survivors move to the front in place; kept never passes i, so no entry is overwritten before
    // it is read.
    if (planned_[i].generation >= generation_) planned_[kept++] = planned_[i];
  }
  plannedCount_ = kept;
  ClickQueue::Entry entry;
  // Once planned_ is full, further clicks stay in the queue for a later fill.
  while (plannedCount_ < planned_.size() && controls_.scheduledClicks.pop(entry)) {
    if (entry.generation >= generation_) planned_[plannedCount_++] = entry;
  }
  speakerOn_ = controls_.speakerOn.load();
  // Emptying the ring at each muted fill means no old guitar is heard when the speaker comes back
  // on. Capture goes on filling blocks meanwhile.
  if (!speakerOn_) {
    ring_.clear();
    accumulator_ = 0;
  }
}

std::size_t MonitorHeart::nextClickFrame(std::int64_t firstHeardUs, std::size_t& which) const {
  std::size_t earliest = SIZE_MAX;
  for (std::size_t i = 0; i < plannedCount_; ++i) {
    const std::int64_t inUs = planned_[i].click.heardAtUs - firstHeardUs;
    // A click due 10000 µs after the first frame at 48000 Hz lands on frame 480. If the fill is
    // shorter than that, the click stays planned and is worked out again next time.
    const std::size_t frame = inUs <= 0 ? 0 : std::size_t(std::llround(double(inUs) * renderRate_ / 1e6));
    if (frame < earliest) {
      earliest = frame;
      which = i;
    }
  }
  return earliest;
}

void MonitorHeart::startPlanned(std::size_t which) {
  const ClickQueue::Entry& entry = planned_[which];
  click_.start(entry.click.accent, renderRate_, std::clamp(entry.click.volume, 0.0, 1.0));
  soundingOf_ = entry.generation;
  // The last entry fills the gap. This changes the order, which is harmless because nextClickFrame
  // searches the whole list.
  planned_[which] = planned_[--plannedCount_];
}

bool MonitorHeart::render(std::uint8_t* data, std::size_t frames, const SampleFormat& format,
                          std::int64_t firstHeardUs) {
  const auto frameBytes = std::size_t(std::max(0, format.frameBytes()));
  std::memset(data, 0, frames * frameBytes);
  std::size_t which = 0;
  std::size_t clickAt = nextClickFrame(firstHeardUs, which);
  if (!speakerOn_ && !click_.sounding() && clickAt >= frames) return false;
  // Latency trim: at most two periods of guitar wait.
  ring_.keepNewest(2 * frames);
  // Captured samples used per output frame: 96000 to 48000 gives 2, so every second sample is
  // skipped, while 44100 to 48000 gives about 0.92, so some samples are played twice.
  const double ratio = renderRate_ < 1 ? 1.0 : double(captureRate_) / renderRate_;
  const float gain = controls_.gain.load();
  for (std::size_t i = 0; i < frames; ++i) {
    // Several clicks can fall on one frame. Each start replaces the one before, so the last one
    // started is heard and none stays behind in the plan.
    while (clickAt == i) {
      startPlanned(which);
      clickAt = nextClickFrame(firstHeardUs, which);
    }
    float out = click_.next();
    if (!ring_.empty()) {
      out += gain * ring_.oldest();
      accumulator_ += ratio;
      // The fraction left over carries into the next frame and the next fill, which keeps the
      // average rate exact.
      while (accumulator_ >= 1 && !ring_.empty()) {
        ring_.dropOldest();
        accumulator_ -= 1;
      }
    }
    std::uint8_t* frame = data + i * frameBytes;
    // The sum of click and guitar may exceed 1; writeSample clamps it.
    for (int c = 0; c < format.channels; ++c) writeSample(frame + std::size_t(c * format.bytesPerSample), out, format);
  }
  return true;
}

}  // namespace kestrum
