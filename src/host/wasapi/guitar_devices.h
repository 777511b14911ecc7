#pragma once

#include <string>
#include <vector>

#include "host/wasapi/audio_streams.h"
#include "host/wasapi/device_choice.h"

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

// The names of the active endpoints of one direction, in the enumerator's order.
std::vector<EndpointNames> endpointNames(IMMDeviceEnumerator& enumerator, EDataFlow flow);

// Finds the guitar by name and opens both streams; failures are logged, except that no guitar is listed.
bool openDevices(IMMDeviceEnumerator& enumerator, GuitarDevices& devices, const LogSink& log);

}  // namespace kestrum::wasapi
