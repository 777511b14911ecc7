/*
 * Connects the messenger-served guitar path to the audio thread. Commands travel one way, as
 * atomics and a click queue that the audio thread reads at its next fill. Finished blocks travel
 * the other way: a wake-up or the poll timer runs takeBlocks on this thread, which drains the
 * heart and passes each block to the current listener.
 */
#include "host/guitar_monitor_channels.h"

#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace kestrum {

namespace {

void finish(const ExclusivePath::Done& done) {
  if (done) done();
}

}  // namespace

GuitarMonitorChannels::GuitarMonitorChannels(Messenger& messenger, MonitorAudio& audio, MonitorControls& controls)
    : audio_(audio), controls_(controls), service_(std::make_unique<ExclusivePathService>(messenger, *this)) {
#ifdef __linux__
  // Non-blocking, so the audio thread's write can't stall and the read loop below ends. If this
  // fails, wakeFd_ stays negative and start() falls back to the poll timer.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    woken_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(woken_.get(), &QSocketNotifier::activated, [this] {
      std::uint64_t wakes = 0;
      // The counter is emptied before the blocks are taken, so a write that arrives during the
      // drain triggers the notifier again.
      while (::read(wakeFd_, &wakes, sizeof wakes) > 0) {
      }
      takeBlocks();
    });
  }
#endif
  poll_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll_, &QTimer::timeout, [this] { takeBlocks(); });
}

GuitarMonitorChannels::~GuitarMonitorChannels() {
  // The service goes first, so no message can start the audio again during the teardown.
  service_.reset();
  stopAudio();
  // No audio thread runs now, so nothing writes to the eventfd any more.
  if (heart_) heart_->setWake({});
  woken_.reset();
#ifdef __linux__
  if (wakeFd_ >= 0) ::close(wakeFd_);
#endif
  onBlock_ = {};
}

void GuitarMonitorChannels::start(std::function<void(const ExclusiveOpen&)> done) {
  stopAudio();
  const ExclusiveOpen open = audio_.start();
  if (open.ok && heart_ && wakeFd_ < 0) {
    // A block is finished every block's length; taking them as often adds at most that to their way.
    const int blockMs = heart_->blockSamples() * 1000 / std::max(1, heart_->captureRate());
    // 256 samples at 48000 Hz round down to 5 ms. The floor of 1 avoids a zero interval, which
    // would fire on every pass of the event loop.
    poll_.start(std::max(1, blockMs));
  }
  if (done) done(open);
}

void GuitarMonitorChannels::stop(Done done) {
  stopAudio();
  finish(done);
}

void GuitarMonitorChannels::setVolume(double volume, Done done) {
  controls_.gain.exchange(float(4.0 * std::clamp(volume, 0.0, 1.0)));
  finish(done);
}

void GuitarMonitorChannels::setSpeaker(bool on, Done done) {
  controls_.speakerOn.exchange(on);
  finish(done);
}

void GuitarMonitorChannels::click(bool accent, Done done) {
  // A second click before the next fill replaces the first, so only the later one sounds.
  controls_.clickRequest.exchange(accent ? 2 : 1);
  finish(done);
}

void GuitarMonitorChannels::clickAt(const ScheduledClick& click, Done done) {
  // The click carries the cancel count of this moment; a later cancelClicks raises the count,
  // which marks this click as outdated.
  controls_.scheduledClicks.push({click, controls_.clickGeneration.load()});
  finish(done);
}

void GuitarMonitorChannels::cancelClicks(Done done) {
  controls_.clickGeneration.fetch_add(1);
  finish(done);
}

BlockListening GuitarMonitorChannels::listenToBlocks(BlockHandler onBlock) {
  onBlock_ = std::move(onBlock);
  const std::uint64_t listener = ++listener_;
  return BlockListening([this, listener] {
    if (listener == listener_) onBlock_ = {};
  });
}

void GuitarMonitorChannels::sendBlock(const QByteArray& block) {
  if (onBlock_) onBlock_(block);
}

void GuitarMonitorChannels::deliverFrom(MonitorHeart& heart) {
  heart_ = &heart;
#ifdef __linux__
  // The audio thread's one system call per wake-up: no lock of ours, nothing allocated.
  if (wakeFd_ >= 0) {
    heart.setWake([fd = wakeFd_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
  }
#endif
}

void GuitarMonitorChannels::takeBlocks() {
  if (!heart_) return;
  heart_->drain([this](const std::uint8_t* block, std::size_t bytes) {
    // QByteArray copies the bytes, which is needed because the heart reuses its buffer at the next
    // drain.
    if (onBlock_) sendBlock(QByteArray(reinterpret_cast<const char*>(block), qsizetype(bytes)));
  });
}

void GuitarMonitorChannels::stopAudio() {
  poll_.stop();
  // Every stop switches monitoring back on for the next start.
  if (audio_.stop()) controls_.speakerOn.exchange(true);
}

}  // namespace kestrum
