#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>

#include "host/monitor_audio.h"
#include "host/monitor_heart.h"
#include "host/wasapi/guitar_devices.h"

namespace kestrum::wasapi {

// Where the audio thread finds the devices: the system's enumerator, or fakes in tests.
using EnumeratorSource = std::function<HRESULT(IMMDeviceEnumerator** enumerator)>;
HRESULT systemEnumerator(IMMDeviceEnumerator** enumerator);

// The guitar monitor on WASAPI: "start" runs an audio thread that opens the guitar's capture device
// exclusively and a render device, then streams, event-driven under MMCSS "Pro Audio", through the heart.
class WasapiAudio final : public MonitorAudio {
 public:
  explicit WasapiAudio(MonitorHeart& heart, EnumeratorSource enumerators = systemEnumerator,
                       LogSink log = logToDebugger);
  ~WasapiAudio() override;
  WasapiAudio(const WasapiAudio&) = delete;
  WasapiAudio& operator=(const WasapiAudio&) = delete;

  // Waits up to 3000 ms for the thread to open the devices; a thread still opening then is stopped.
  ExclusiveOpen start() override;
  bool stop() override;

 private:
  bool stopThread();
  void run();
  bool openAndStart(GuitarDevices& devices);
  void preRoll(GuitarDevices& devices);
  void drainCapture(GuitarDevices& devices);
  void fillRender(GuitarDevices& devices);

  MonitorHeart& heart_;
  EnumeratorSource enumerators_;
  LogSink log_;
  std::mutex control_;
  HANDLE stopEvent_;
  HANDLE openedEvent_;
  std::thread thread_;
  // Written by the audio thread before it signals the opened event.
  ExclusiveOpen reply_;
};

}  // namespace kestrum::wasapi
