#pragma once

#include "platform/guitar_channels.h"

namespace kestrum {

// The monitor's audio side as the channels see it: a backend that opens the guitar and streams
// through a MonitorHeart. Both calls come from the UI thread.
class MonitorAudio {
 public:
  virtual ~MonitorAudio() = default;
  // Stops a running stream first, then opens the devices.
  virtual ExclusiveOpen start() = 0;
  // Says whether a stream was running.
  virtual bool stop() = 0;
};

// This platform has no exclusive path: there is never a device to open.
class NoExclusiveAudio final : public MonitorAudio {
 public:
  ExclusiveOpen start() override { return {}; }
  bool stop() override { return false; }
};

}  // namespace kestrum
