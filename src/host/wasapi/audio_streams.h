#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrum::wasapi {

using Microsoft::WRL::ComPtr;

// Writes one line to the debugger output; tests catch the lines instead.
using LogSink = std::function<void(const char* line)>;
void logToDebugger(const char* line);
// "Kestrum <word> failed 0x<hresult>".
void logFailure(const LogSink& log, const char* word, HRESULT result);

// One opened WASAPI stream, capture or render.
struct AudioStream {
  ComPtr<IAudioClient> client;
  HANDLE event = nullptr;  // auto-reset, signalled by the client
  std::int32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t blockAlign = 0;
  bool isFloat = false;
  bool exclusive = false;
  std::uint32_t bufferFrames = 0;

  // Stops the client, then lets it and the event go.
  void release();
};

// A 16-bit (or 24-bit packed) integer or 32-bit float format, front centre for one channel and
// front left and right for two.
WAVEFORMATEXTENSIBLE extensibleFormat(int sampleRate, int channels, int bits, bool isFloat);
bool isFloatFormat(const WAVEFORMATEX& format);

// The buffer durations an exclusive open tries, in 100-ns units: at least 10 ms, then the device's
// default and minimum periods.
std::vector<REFERENCE_TIME> exclusiveDurations(REFERENCE_TIME defaultPeriod, REFERENCE_TIME minimumPeriod);

// Exclusive capture: 48000 then 44100 Hz, mono then stereo, 16-bit.
bool openCapture(IMMDevice& device, AudioStream& stream);
// Exclusive render at the capture rate in one of four formats, else shared in the mix format.
bool openRender(IMMDevice& device, std::int32_t captureRate, AudioStream& stream, const LogSink& log);

}  // namespace kestrum::wasapi
