#pragma once

// A started guitar ear that hears a guitar cable through fake devices; the host has no exclusive
// path, so it listens through the recorder.
#include <memory>

#include "app/audio/guitar_ear.h"
#include "fake_audio.h"
#include "host/guitar_monitor_channels.h"

namespace kestrum::testing {

struct FakeCableEar {
  static constexpr char kCable[] = "Rocksmith Guitar Adapter Mono";

  FakeCableEar() {
    auto ownRecorder = std::make_unique<FakeRecorder>();
    auto ownEngine = std::make_unique<FakeEngine>();
    recorder = ownRecorder.get();
    engine = ownEngine.get();
    recorder->devices = {{"cable", kCable, {48000}}};
    ear = std::make_unique<GuitarEar>(std::move(ownRecorder), std::move(ownEngine), messenger);
    ear->start();
  }

  Messenger messenger;
  NoExclusiveAudio noExclusive;
  MonitorControls controls;
  GuitarMonitorChannels host{messenger, noExclusive, controls};
  FakeRecorder* recorder = nullptr;
  FakeEngine* engine = nullptr;
  std::unique_ptr<GuitarEar> ear;
};

}  // namespace kestrum::testing
