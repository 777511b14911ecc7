#pragma once

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "host/monitor_audio.h"
#include "host/monitor_heart.h"
#include "platform/guitar_channels.h"
#include "platform/messenger.h"

namespace kestrum {

// The host's end of "kestrum/guitar" and "kestrum/guitar_pcm": every call gets exactly one reply,
// no method replies with an error, and listening neither starts nor stops capture.
class GuitarMonitorChannels {
 public:
  GuitarMonitorChannels(Messenger& messenger, MonitorAudio& audio, MonitorControls& controls);
  // Stops the audio, drops the listener and removes both handlers.
  ~GuitarMonitorChannels();
  GuitarMonitorChannels(const GuitarMonitorChannels&) = delete;
  GuitarMonitorChannels& operator=(const GuitarMonitorChannels&) = delete;

  // Sends one PCM block to the listener; dropped when no one listens.
  void sendBlock(const QByteArray& block);
  // The heart's blocks reach the listener: its audio thread wakes this thread with one queued call,
  // which sends every waiting block. Call before the first "start".
  void deliverFrom(MonitorHeart& heart);
  bool listening() const { return sink_ != nullptr; }

 private:
  void handle(const std::string& method, const ChannelValue& argument, const ReplySender& reply);
  void stopAudio();

  Messenger& messenger_;
  MonitorAudio& audio_;
  MonitorControls& controls_;
  std::unique_ptr<EventSink> sink_;
  MonitorHeart* heart_ = nullptr;
  // Queued wake-ups die with it, so none lands after the channels are gone.
  std::unique_ptr<QObject> wakeTarget_ = std::make_unique<QObject>();
};

}  // namespace kestrum
