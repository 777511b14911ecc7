#pragma once

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/messenger.h"

namespace kestrum {

inline constexpr char kGuitarChannel[] = "kestrum/guitar";
inline constexpr char kGuitarPcmChannel[] = "kestrum/guitar_pcm";

// What opening the guitar's devices gave; the "start" reply carries all four fields.
struct MonitorOpen {
  bool ok = false;
  std::string name;
  std::int32_t sampleRate = 0;
  bool renderExclusive = false;
};

// The monitor's audio side as the channels see it.
class MonitorAudio {
 public:
  virtual ~MonitorAudio() = default;
  // Stops a running stream first, then opens the devices.
  virtual MonitorOpen start() = 0;
  // Says whether a stream was running.
  virtual bool stop() = 0;
};

// This platform has no exclusive path: there is never a device to open.
class NoExclusiveAudio final : public MonitorAudio {
 public:
  MonitorOpen start() override { return {}; }
  bool stop() override { return false; }
};

// Commands for the audio thread, written here with atomic exchanges and read there.
struct MonitorControls {
  std::atomic<bool> speakerOn{true};
  std::atomic<float> gain{4.0f};
  std::atomic<std::int32_t> clickRequest{0};  // 1 plain, 2 accented, 0 none waiting
};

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
  bool listening() const { return sink_ != nullptr; }

 private:
  void handle(const std::string& method, const ChannelValue& argument, const ReplySender& reply);
  void stopAudio();

  Messenger& messenger_;
  MonitorAudio& audio_;
  MonitorControls& controls_;
  std::unique_ptr<EventSink> sink_;
};

}  // namespace kestrum
