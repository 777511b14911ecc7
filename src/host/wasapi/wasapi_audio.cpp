/*
 * Moves captured guitar packets into the heart and rendered frames out of it on one dedicated
 * thread. start() creates that thread and waits while run() opens and starts both streams; stop()
 * sets an event the loop waits on, then joins. Both hold control_, so one caller at a time creates
 * or joins the thread. reply_ has no lock of its own: the thread writes it before setting
 * openedEvent_, and start() reads it only after seeing that event or joining.
 */
#include "host/wasapi/wasapi_audio.h"

#include <avrt.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace kestrum::wasapi {

namespace {

constexpr DWORD kOpenWaitMs = 3000;
constexpr DWORD kStreamWaitMs = 200;
constexpr DWORD kPreRollMs = 250;
constexpr DWORD kPreRollWaitMs = 15;

// blockAlign spans one sample of each channel, so 8 bytes over 2 channels give 4 bytes per sample;
// a stream without channels gives 0 instead of a division by zero.
SampleFormat sampleFormat(const AudioStream& stream) {
  return {stream.channels < 1 ? 0 : stream.blockAlign / stream.channels, stream.isFloat, stream.channels};
}

bool signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// When the first frame written now will be heard, as the stream reports it: after the frames it
// holds and its own latency.
std::int64_t firstHeardUs(const AudioStream& render, UINT32 queuedFrames) {
  REFERENCE_TIME latency = 0;  // 100 ns
  if (FAILED(render.client->GetStreamLatency(&latency)) || latency < 0) latency = 0;
  const std::int64_t nowUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Widened before multiplying, as 4800 frames times 1,000,000 overflows 32 bits. 480 frames at
  // 48000 Hz give 10,000 us, and a latency of 30,000 units adds 3,000 us.
  const std::int64_t queuedUs = render.sampleRate > 0 ? std::int64_t(queuedFrames) * 1'000'000 / render.sampleRate : 0;
  return nowUs + queuedUs + latency / 10;
}

}  // namespace

HRESULT systemEnumerator(IMMDeviceEnumerator** enumerator) {
  return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                          reinterpret_cast<void**>(enumerator));
}

WasapiAudio::WasapiAudio(MonitorHeart& heart, EnumeratorSource enumerators, LogSink log)
    : heart_(heart),
      enumerators_(std::move(enumerators)),
      log_(std::move(log)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      openedEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WasapiAudio::~WasapiAudio() {
  stop();
  CloseHandle(stopEvent_);
  CloseHandle(openedEvent_);
}

ExclusiveOpen WasapiAudio::start() {
  std::lock_guard lock(control_);
  stopThread();
  // Reset only after the old thread is joined: earlier, that thread could miss its stop signal or
  // set openedEvent_ on behalf of the new start.
  ResetEvent(stopEvent_);
  ResetEvent(openedEvent_);
  reply_ = {};
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return {};
  }
  WaitForSingleObject(openedEvent_, kOpenWaitMs);
  // The event is tested first, so reply_ is not read while the thread may still be writing it.
  if (!signalled(openedEvent_) || !reply_.ok) {
    // Failed, or still opening after 3 s: either way the thread ends now.
    stopThread();
    return {false, reply_.name, 0, false};
  }
  return reply_;
}

bool WasapiAudio::stop() {
  std::lock_guard lock(control_);
  return stopThread();
}

bool WasapiAudio::stopThread() {
  if (!thread_.joinable()) return false;
  SetEvent(stopEvent_);
  thread_.join();
  heart_.reset();
  return true;
}

void WasapiAudio::run() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD taskIndex = 0;
  const HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);

  GuitarDevices devices;
  const bool opened = openAndStart(devices);
  // Released here and after the loop rather than left to the destructor, which runs only after
  // CoUninitialize.
  if (!opened) devices.release();
  reply_ = {opened, devices.name, opened ? devices.capture.sampleRate : 0, opened && devices.render.exclusive};
  SetEvent(openedEvent_);

  if (opened) {
    // The wait returns the lowest signalled index, so a stop request wins over stream events set
    // at the same time.
    const HANDLE events[] = {stopEvent_, devices.render.event, devices.capture.event};
    for (;;) {
      const DWORD woken = WaitForMultipleObjects(3, events, FALSE, kStreamWaitMs);
      if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
      drainCapture(devices);
      // An exclusive stream takes a whole buffer, and only when its own event asks; a shared one
      // is topped up on each wake, a timeout included.
      if (!devices.render.exclusive || woken == WAIT_OBJECT_0 + 1) fillRender(devices);
    }
    devices.release();
  }

  if (task) AvRevertMmThreadCharacteristics(task);
  if (SUCCEEDED(com)) CoUninitialize();
}

bool WasapiAudio::openAndStart(GuitarDevices& devices) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT result = enumerators_(enumerator.GetAddressOf());
  if (FAILED(result) || !enumerator) {
    logFailure(log_, "enumerator", FAILED(result) ? result : E_POINTER);
    return false;
  }
  if (!openDevices(*enumerator.Get(), devices, log_)) return false;
  // The UI thread waits for the opened event meanwhile, so nothing drains the heart while it is sized.
  heart_.begin(devices.capture.sampleRate, devices.render.sampleRate);
  // Capture runs first because preRoll() needs its packets; the first render buffer is filled
  // before the render stream starts.
  result = devices.capture.client->Start();
  if (FAILED(result)) {
    logFailure(log_, "capture start", result);
    return false;
  }
  preRoll(devices);
  fillRender(devices);
  result = devices.render.client->Start();
  if (FAILED(result)) {
    logFailure(log_, "render start", result);
    return false;
  }
  return true;
}

void WasapiAudio::preRoll(GuitarDevices& devices) {
  // A first render buffer of guitar, so monitoring starts without a gap.
  const std::size_t wanted = std::max<std::size_t>(1, devices.render.bufferFrames);
  const DWORD began = GetTickCount();
  while (heart_.ring().size() < wanted) {
    // The unsigned difference stays right when the tick count wraps: from 4294967290 to 4 is 10
    // ms.
    if (GetTickCount() - began >= kPreRollMs || signalled(stopEvent_)) break;
    WaitForSingleObject(devices.capture.event, kPreRollWaitMs);
    drainCapture(devices);
  }
}

void WasapiAudio::drainCapture(GuitarDevices& devices) {
  const SampleFormat format = sampleFormat(devices.capture);
  UINT32 frames = 0;
  while (SUCCEEDED(devices.captureService->GetNextPacketSize(&frames)) && frames > 0) {
    BYTE* data = nullptr;
    DWORD flags = 0;
    if (FAILED(devices.captureService->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
    // The packet's memory is valid only until ReleaseBuffer, so the heart has to take what it
    // needs within this call.
    heart_.capture(data, frames, format, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
    devices.captureService->ReleaseBuffer(frames);
  }
}

void WasapiAudio::fillRender(GuitarDevices& devices) {
  const AudioStream& render = devices.render;
  heart_.beginRender();
  UINT32 frames = render.bufferFrames;
  // What the device holds before this fill: exclusive, the other half of its double buffer.
  UINT32 queued = render.bufferFrames;
  if (!render.exclusive) {
    // Shared: keep only about 6 ms queued ahead of the device.
    if (FAILED(render.client->GetCurrentPadding(&queued)) || !heart_.hasSound()) return;
    const UINT32 target = std::max<UINT32>(1, UINT32(render.sampleRate) * 6 / 1000);
    if (queued >= target || queued >= render.bufferFrames) return;
    // At 48000 Hz the target is 288 frames: with 100 queued, 188 are written, or 50 when the
    // buffer holds only 150.
    frames = std::min(target - queued, render.bufferFrames - queued);
  }
  if (frames == 0) return;
  BYTE* data = nullptr;
  if (FAILED(devices.renderService->GetBuffer(frames, &data))) return;
  const bool sound = heart_.render(data, frames, sampleFormat(render), firstHeardUs(render, queued));
  devices.renderService->ReleaseBuffer(frames, sound ? 0 : AUDCLNT_BUFFERFLAGS_SILENT);
}

}  // namespace kestrum::wasapi
