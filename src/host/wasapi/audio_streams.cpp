/*
 * Opens event-driven WASAPI clients and records the format each one ended up with in an
 * AudioStream. Capture and render both walk a list of formats in order of preference, and each
 * format is tried with several buffer durations until the device accepts one. Capture is exclusive
 * or fails, while render can fall back to the shared mix. A successful open leaves the client
 * initialised but not started. AudioStream has no destructor that closes its event, so its owner
 * calls release(), also after a failed open.
 */
#include "host/wasapi/audio_streams.h"

#include <ksmedia.h>

#include <algorithm>
#include <cstdio>

namespace kestrum::wasapi {

namespace {

constexpr REFERENCE_TIME kTenMs = 100000;

// Every attempt gets a fresh client, because one that has been through Initialize cannot be relied
// on for another try.
HRESULT activate(IMMDevice& device, ComPtr<IAudioClient>& client) {
  client.Reset();
  return device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                         reinterpret_cast<void**>(client.ReleaseAndGetAddressOf()));
}

// Copies what is needed out of the format, so the caller may free it afterwards.
void describe(AudioStream& stream, const WAVEFORMATEX& format, bool exclusive) {
  stream.sampleRate = std::int32_t(format.nSamplesPerSec);
  stream.channels = format.nChannels;
  stream.blockAlign = format.nBlockAlign;
  stream.isFloat = isFloatFormat(format);
  stream.exclusive = exclusive;
}

// Gives the client its event and reads the buffer size; an empty buffer is no stream.
bool attachEvent(AudioStream& stream) {
  stream.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stream.event) return false;
  // An event-driven client needs its handle after Initialize and before Start.
  if (FAILED(stream.client->SetEventHandle(stream.event))) {
    CloseHandle(stream.event);
    stream.event = nullptr;
    return false;
  }
  UINT32 frames = 0;
  if (FAILED(stream.client->GetBufferSize(&frames))) frames = 0;
  stream.bufferFrames = frames;
  return frames != 0;
}

bool openExclusive(IMMDevice& device, const WAVEFORMATEXTENSIBLE& format, AudioStream& stream) {
  const WAVEFORMATEX* wave = &format.Format;
  ComPtr<IAudioClient> client;
  if (FAILED(activate(device, client))) return false;
  // Only S_OK counts: the exact format is needed, not a similar one.
  if (client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, wave, nullptr) != S_OK) return false;
  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  // Unknown periods become 0, which exclusiveDurations() replaces with 10 ms.
  if (FAILED(client->GetDevicePeriod(&defaultPeriod, &minimumPeriod))) defaultPeriod = minimumPeriod = 0;

  const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  for (REFERENCE_TIME duration : exclusiveDurations(defaultPeriod, minimumPeriod)) {
    if (FAILED(activate(device, client))) continue;
    // Exclusive event-driven mode requires the buffer duration and the period to be equal, hence
    // the same value twice.
    HRESULT result = client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, duration, duration, wave, nullptr);
    if (result == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
      // The device wants whole periods: ask again with the size it proposed.
      UINT32 frames = 0;
      client->GetBufferSize(&frames);
      if (FAILED(activate(device, client))) continue;
      // Turns frames into 100-ns units, rounded to the nearest: 448 frames at 48000 Hz give 93333.
      const auto aligned = REFERENCE_TIME(10000000.0 * frames / wave->nSamplesPerSec + 0.5);
      result = client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, aligned, aligned, wave, nullptr);
    }
    if (SUCCEEDED(result)) {
      // The stream is written only after Initialize succeeds. If the event then fails, no further
      // duration is tried, and the caller releases what is left.
      stream.client = client;
      describe(stream, *wave, true);
      return attachEvent(stream);
    }
  }
  return false;
}

}  // namespace

void logToDebugger(const char* line) { OutputDebugStringA(line); }

void logFailure(const LogSink& log, const char* word, HRESULT result) {
  char line[160];
  std::snprintf(line, sizeof line, "Kestrum %s failed 0x%08lx\n", word, static_cast<unsigned long>(result));
  log(line);
}

// The client stops before its event is closed, so it does not signal a dead handle. Assigning an
// empty stream drops the client and makes a second call harmless.
void AudioStream::release() {
  if (client) client->Stop();
  if (event) CloseHandle(event);
  *this = AudioStream{};
}

WAVEFORMATEXTENSIBLE extensibleFormat(int sampleRate, int channels, int bits, bool isFloat) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = WORD(channels);
  format.Format.nSamplesPerSec = DWORD(sampleRate);
  format.Format.wBitsPerSample = WORD(bits);
  // Bytes per frame: two channels of 24 bits give 6, and at 48000 Hz that is 288000 bytes per
  // second.
  format.Format.nBlockAlign = WORD(channels * bits / 8);
  format.Format.nAvgBytesPerSec = DWORD(sampleRate) * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = WORD(bits);
  format.dwChannelMask = channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  format.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

bool isFloatFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  // The extension takes 22 bytes; with fewer, SubFormat would lie outside the structure, so the
  // size is checked before the cast.
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return false;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

// Zero periods fall back to usable values, and duplicates stay in. A default of 100000 and a
// minimum of 30000 give 100000, 100000, 30000; two zeros give 100000 three times.
std::vector<REFERENCE_TIME> exclusiveDurations(REFERENCE_TIME defaultPeriod, REFERENCE_TIME minimumPeriod) {
  const REFERENCE_TIME first = std::max(minimumPeriod, kTenMs);
  std::vector<REFERENCE_TIME> durations;
  for (REFERENCE_TIME duration : {first, defaultPeriod < 1 ? first : defaultPeriod,
                                  minimumPeriod < 1 ? kTenMs : minimumPeriod}) {
    if (duration > 0) durations.push_back(duration);
  }
  return durations;
}

bool openCapture(IMMDevice& device, AudioStream& stream) {
  for (int sampleRate : {48000, 44100}) {
    for (int channels : {1, 2}) {
      // A failed attempt can leave a client or an event behind, so each try starts from an empty
      // stream.
      stream.release();
      if (openExclusive(device, extensibleFormat(sampleRate, channels, 16, false), stream)) return true;
    }
  }
  stream.release();
  return false;
}

bool openRender(IMMDevice& device, std::int32_t captureRate, AudioStream& stream, const LogSink& log) {
  // Without a known capture rate, 48000 Hz is used.
  const int rate = captureRate < 1 ? 48000 : captureRate;
  for (const WAVEFORMATEXTENSIBLE& format : {extensibleFormat(rate, 2, 16, false), extensibleFormat(rate, 1, 16, false),
                                             extensibleFormat(rate, 2, 24, false), extensibleFormat(rate, 2, 32, true)}) {
    stream.release();
    if (openExclusive(device, format, stream)) return true;
  }
  stream.release();

  ComPtr<IAudioClient> client;
  WAVEFORMATEX* mix = nullptr;
  HRESULT result = activate(device, client);
  if (SUCCEEDED(result)) result = client->GetMixFormat(&mix);
  if (SUCCEEDED(result)) {
    // Shared mode takes a period of 0 and lets the engine choose the buffer size. The mix format
    // has its own rate, which may differ from the capture rate.
    result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix, nullptr);
  }
  if (FAILED(result)) {
    // The mix format is allocated by COM and freed on both paths; freeing null is allowed if it
    // was never obtained.
    CoTaskMemFree(mix);
    logFailure(log, "shared init", result);
    return false;
  }
  stream.client = client;
  describe(stream, *mix, false);
  CoTaskMemFree(mix);
  return attachEvent(stream);
}

}  // namespace kestrum::wasapi
