#pragma once

#include <string>

#include "host/wasapi/audio_streams.h"

namespace kestrum::wasapi {

// The guitar's capture device opened exclusively, and the render device that monitors it.
struct GuitarDevices {
  std::string name;  // the capture device's display name, kept when opening it failed
  AudioStream capture;
  AudioStream render;
  ComPtr<IAudioCaptureClient> captureService;
  ComPtr<IAudioRenderClient> renderService;

  void release();
};

// Finds the guitar by name and opens both streams; failures are logged, except that no guitar is listed.
bool openDevices(IMMDeviceEnumerator& enumerator, GuitarDevices& devices, const LogSink& log);

}  // namespace kestrum::wasapi
