/*
 * Carries guitar samples from captured device frames to the speaker and to the UI thread. Each
 * captured sample enters a ring for render and a pending block that, once full, goes to a locked
 * queue and may trigger the wake callback. Render mixes the ring, stepped by the ratio of the two
 * rates, with the click. The ring, click and pending block have no lock, so begin and reset must
 * not overlap with streaming.
 */
#include "host/monitor_heart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrum {

namespace {

// Assembles little-endian bytes: 00 80 becomes 0x8000, and shifting it up 16 bits and back gives
// -32768.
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
        // 1.0 scales to 2147483648, one past the int32 range, so the upper end is capped.
        putBytes(at, std::int32_t(std::min(x * 0x1p31, 2147483647.0)), 4);
      }
      break;
    default:
      break;
  }
}

// 48000 gives 240, raised to 256; 96000 gives 480.
int blockSamplesFor(int captureRate) { return std::max(256, captureRate / 200); }

void MonitorRing::push(float x) {
  // Making room first keeps count_ within capacity, and the write lands on the slot just freed.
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
  std::lock_guard guard(lock_);
  blockBytes_ = blockBytes;
  slots_.assign(kMaxBlocks * blockBytes, 0);
  // Allocated here so that drain only copies while it holds the lock.
  taken_.assign(kMaxBlocks * blockBytes, 0);
  head_ = count_ = 0;
  drainPosted_ = false;
  dropped_ = 0;
}

bool BlockQueue::push(const std::uint8_t* block) {
  std::lock_guard guard(lock_);
  if (blockBytes_ == 0) return false;
  if (count_ == kMaxBlocks) {
    head_ = (head_ + 1) % kMaxBlocks;
    --count_;
    ++dropped_;
  }
  std::memcpy(slots_.data() + ((head_ + count_) % kMaxBlocks) * blockBytes_, block, blockBytes_);
  ++count_;
  // Three pushes before a drain return true, false, false: one wake-up serves them all.
  const bool wake = !drainPosted_;
  drainPosted_ = true;
  return wake;
}

void BlockQueue::drain(const std::function<void(const std::uint8_t*, std::size_t)>& onBlock) {
  std::size_t taken = 0;
  std::size_t bytes = 0;
  {
    std::lock_guard guard(lock_);
    bytes = blockBytes_;
    for (; taken < count_; ++taken) {
      std::memcpy(taken_.data() + taken * bytes, slots_.data() + ((head_ + taken) % kMaxBlocks) * bytes, bytes);
    }
    head_ = count_ = 0;
    // Cleared under the same lock that takes the blocks, so a block pushed afterwards asks for a
    // new wake-up and is not stranded.
    drainPosted_ = false;
  }
  // The blocks are already copied out, so a slow onBlock doesn't hold up push.
  for (std::size_t i = 0; i < taken; ++i) onBlock(taken_.data() + i * bytes, bytes);
}

std::size_t BlockQueue::dropped() {
  std::lock_guard guard(lock_);
  return dropped_;
}

void BlockQueue::clear() {
  std::lock_guard guard(lock_);
  head_ = count_ = 0;
  drainPosted_ = false;
}

void ClickGenerator::start(bool accent, int renderRate) {
  phase_ = 0;
  // 48000 gives 1440 samples; the minimum of 1 keeps the division in next valid.
  total_ = remaining_ = std::max(1, int(renderRate * 0.03));
  const double frequency = accent ? 1568.0 : 1046.5;
  increment_ = float(2 * std::numbers::pi * frequency / (renderRate < 2 ? 1 : renderRate));
}

float ClickGenerator::next() {
  if (remaining_ <= 0) return 0;
  // Halfway through, fade is 0.5 and the amplitude 0.35 * 0.25 = 0.0875.
  const float fade = float(remaining_) / float(total_);
  const float c = std::sin(phase_) * 0.35f * fade * fade;
  --remaining_;
  phase_ += increment_;
  return c;
}

MonitorHeart::MonitorHeart(MonitorControls& controls) : controls_(controls) { begin(48000, 48000); }

void MonitorHeart::begin(int captureRate, int renderRate) {
  captureRate_ = captureRate;
  renderRate_ = renderRate;
  blockSamples_ = blockSamplesFor(captureRate);
  // Two bytes per sample: a 48000 capture rate gives 256 samples and 512-byte blocks.
  pending_.assign(std::size_t(blockSamples_) * 2, 0);
  queue_.configure(pending_.size());
  reset();
}

void MonitorHeart::reset() {
  ring_.clear();
  accumulator_ = 0;
  pendingSamples_ = 0;
  click_ = {};
  queue_.clear();
  controls_.speakerOn.exchange(true);
}

void MonitorHeart::take(float x) {
  ring_.push(x);
  const auto pcm = std::int16_t(std::clamp(x, -1.0f, 1.0f) * 32767);
  putBytes(pending_.data() + 2 * pendingSamples_, pcm, 2);
  // A partial block carries over to the next packet, so block length does not depend on packet
  // size.
  if (++pendingSamples_ < blockSamples_) return;
  pendingSamples_ = 0;
  if (queue_.push(pending_.data()) && wake_) wake_();
}

void MonitorHeart::capture(const std::uint8_t* data, std::size_t frames, const SampleFormat& format, bool silent) {
  const auto frameBytes = std::size_t(std::max(0, format.frameBytes()));
  for (std::size_t i = 0; i < frames; ++i) take(silent ? 0.0f : readSample(data + i * frameBytes, format));
}

void MonitorHeart::capture(const float* mono, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) take(mono[i]);
}

void MonitorHeart::beginRender() {
  // The exchange takes a request once, so it cannot restart the click on the next fill; of two
  // requests between fills the later one wins.
  if (const std::int32_t request = controls_.clickRequest.exchange(0)) click_.start(request == 2, renderRate_);
  speakerOn_ = controls_.speakerOn.load();
  if (!speakerOn_) {
    ring_.clear();
    accumulator_ = 0;
  }
}

bool MonitorHeart::render(std::uint8_t* data, std::size_t frames, const SampleFormat& format) {
  const auto frameBytes = std::size_t(std::max(0, format.frameBytes()));
  std::memset(data, 0, frames * frameBytes);
  if (!speakerOn_ && !click_.sounding()) return false;
  // Latency trim: at most two periods of guitar wait.
  ring_.keepNewest(2 * frames);
  // Capture samples used up per rendered frame: 48000 to 96000 gives 0.5, so each sample plays
  // twice; 96000 to 48000 gives 2, so every other one is skipped.
  const double ratio = renderRate_ < 1 ? 1.0 : double(captureRate_) / renderRate_;
  const float gain = controls_.gain.load();
  for (std::size_t i = 0; i < frames; ++i) {
    float out = click_.next();
    // An empty ring adds nothing, and the click plays on.
    if (!ring_.empty()) {
      out += gain * ring_.oldest();
      accumulator_ += ratio;
      while (accumulator_ >= 1 && !ring_.empty()) {
        ring_.dropOldest();
        accumulator_ -= 1;
      }
    }
    std::uint8_t* frame = data + i * frameBytes;
    for (int c = 0; c < format.channels; ++c) writeSample(frame + std::size_t(c * format.bytesPerSample), out, format);
  }
  return true;
}

}  // namespace kestrum
