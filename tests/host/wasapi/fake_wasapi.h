#pragma once

// Fake WASAPI devices for tests: an enumerator over endpoints with names, each handing out audio
// clients that accept the formats a test allows.

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrum::wasapi::testing {

struct FormatSeen {
  int sampleRate = 0;
  int channels = 0;
  int bits = 0;
  bool isFloat = false;
  bool operator==(const FormatSeen&) const = default;
};
FormatSeen formatSeen(const WAVEFORMATEX& format);

// What one endpoint allows and what was asked of it.
struct FakeEndpoint {
  std::wstring friendlyName;
  std::wstring description;
  // IsFormatSupported in exclusive mode answers S_OK only for these.
  std::vector<FormatSeen> exclusiveFormats;
  bool exclusiveAllowed = true;
  FormatSeen mixFormat{48000, 2, 32, true};
  REFERENCE_TIME defaultPeriod = 100000;
  REFERENCE_TIME minimumPeriod = 30000;
  // An exclusive Initialize whose duration is not this many frames is refused as not aligned (0: any).
  UINT32 alignedFrames = 0;
  // Frames of the first channel that the capture side delivers after Start, one packet per event;
  // further channels carry the negated value.
  std::vector<float> captured;
  UINT32 packetFrames = 441;
  HRESULT startResult = S_OK;

  struct Record {
    std::vector<FormatSeen> formatsAsked;     // exclusive IsFormatSupported, in order
    std::vector<REFERENCE_TIME> durations;    // exclusive Initialize, in order
    bool sharedOpened = false;
    bool started = false;
    int liveClients = 0;
    std::vector<std::vector<BYTE>> rendered;  // each render ReleaseBuffer's bytes
    std::vector<DWORD> renderFlags;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

// An endpoint named `name` that takes these formats exclusively.
FakeEndpoint endpoint(const wchar_t* name, std::vector<FormatSeen> exclusive = {});

struct FakeSystem {
  std::vector<FakeEndpoint> captures;
  std::vector<FakeEndpoint> renders;
  int defaultRender = 0;  // index into renders, -1 for none
};

// An enumerator over copies of the system's endpoints; the records stay shared with the test.
Microsoft::WRL::ComPtr<IMMDeviceEnumerator> makeEnumerator(const FakeSystem& system);

}  // namespace kestrum::wasapi::testing
