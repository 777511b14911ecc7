#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "host/monitor_audio.h"
#include "host/monitor_heart.h"
#include "platform/exclusive_path.h"
#include "platform/messenger.h"

namespace kestrum {

// The host's exclusive guitar path: the monitor's audio backend and controls behind ExclusivePath,
// served on "kestrum/guitar" and "kestrum/guitar_pcm" while it lives.
class GuitarMonitorChannels final : public ExclusivePath {
 public:
  GuitarMonitorChannels(Messenger& messenger, MonitorAudio& audio, MonitorControls& controls);
  // Stops the audio, drops the listener and removes both handlers.
  ~GuitarMonitorChannels() override;
  GuitarMonitorChannels(const GuitarMonitorChannels&) = delete;
  GuitarMonitorChannels& operator=(const GuitarMonitorChannels&) = delete;

  void start(std::function<void(const ExclusiveOpen& open)> done) override;
  void stop(Done done = {}) override;
  // A gain of 4 at full volume.
  void setVolume(double volume, Done done = {}) override;
  void setSpeaker(bool on, Done done = {}) override;
  void click(bool accent, Done done = {}) override;
  // Queued for the audio thread, which starts it on its sample; dropped while 32 wait.
  void clickAt(const ScheduledClick& click, Done done = {}) override;
  void cancelClicks(Done done = {}) override;
  // One listener at a time: a new one replaces the one before.
  BlockListening listenToBlocks(BlockHandler onBlock) override;

  // Sends one PCM block to the listener; dropped when no one listens.
  void sendBlock(const QByteArray& block);
  // The heart's blocks reach the listener, and the audio thread never calls into this one (no lock, no
  // allocation there): on Linux its wake-up is one write to an eventfd that this thread hears; elsewhere
  // this thread takes what waits once every block's length while the audio runs. Call before the
  // first "start".
  void deliverFrom(MonitorHeart& heart);
  bool listening() const { return bool(onBlock_); }

 private:
  void stopAudio();
  void takeBlocks();

  MonitorAudio& audio_;
  MonitorControls& controls_;
  BlockHandler onBlock_;
  std::uint64_t listener_ = 0;  // counts listeners, so that a replaced one's cancel does nothing
  MonitorHeart* heart_ = nullptr;
  int wakeFd_ = -1;  // the eventfd, where there is one
  std::unique_ptr<QSocketNotifier> woken_;
  QTimer poll_;  // without an eventfd: runs while the audio does
  std::unique_ptr<ExclusivePathService> service_;  // last: made once everything it calls is
};

}  // namespace kestrum
