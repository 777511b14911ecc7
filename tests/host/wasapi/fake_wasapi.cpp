/*
 * Plays the part of the Windows audio system in memory, so that code written against WASAPI can
 * run without a device. Control follows the real path: the enumerator lists devices, a device
 * activates a client, and an initialized client hands out a capture or render service. The objects
 * copy the endpoint description they are given, yet the copies point to the same record and lock,
 * where a test finds the formats asked for, the durations tried and the bytes rendered. A client
 * must be initialized before it gives out a service, and needs its event set before Start to
 * signal it.
 */
#include "fake_wasapi.h"

#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kestrum::wasapi::testing {

using Microsoft::WRL::ComPtr;

namespace {

// Supplies the IUnknown part for a single COM interface. An object begins with one reference,
// owned by its creator, and deletes itself when the last is released; the virtual destructor makes
// that deletion reach the derived class.
template <class Interface>
class Fake : public Interface {
 public:
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      // The caller owns the pointer it receives and will release it, so it needs a reference of
      // its own.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Writes the new object straight into the empty ComPtr, which thereby takes over the reference the
// object was born with. Counting once more would keep it from being deleted.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  // Not Attach: mingw-w64's takes a second reference.
  *object.GetAddressOf() = new T(std::forward<Args>(args)...);
  return object;
}

class FakeCaptureService;
class FakeRenderService;

// One audio stream on an endpoint, counted in liveClients from construction to destruction so that
// a test can tell whether the code under test released it.
class FakeClient final : public Fake<IAudioClient> {
 public:
  explicit FakeClient(const FakeEndpoint& endpoint) : endpoint_(endpoint) {
    std::lock_guard lock(*endpoint_.lock);
    ++endpoint_.record->liveClients;
  }
  ~FakeClient() override {
    std::lock_guard lock(*endpoint_.lock);
    --endpoint_.record->liveClients;
  }

  // Exclusive attempts are recorded before they can be refused, so a test sees the retries too.
  // The duration is in units of 100 ns and the frame count is cut: at 48000 Hz 100000 gives 480
  // frames, while 93333 gives 447 and 93334 gives 448.
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD, REFERENCE_TIME duration, REFERENCE_TIME,
                                       const WAVEFORMATEX* format, LPCGUID) override {
    std::lock_guard lock(*endpoint_.lock);
    if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (mode == AUDCLNT_SHAREMODE_SHARED) {
      endpoint_.record->sharedOpened = true;
    } else {
      endpoint_.record->durations.push_back(duration);
      if (!endpoint_.exclusiveAllowed) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
      const UINT32 frames = UINT32(duration * format->nSamplesPerSec / 10000000);
      if (endpoint_.alignedFrames != 0 && frames != endpoint_.alignedFrames) {
        // Leaves the aligned size for GetBufferSize, from which the caller works out its next
        // duration. The client stays uninitialized after this refusal.
        bufferFrames_ = endpoint_.alignedFrames;
        return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
      }
      bufferFrames_ = frames;
    }
    // Shared mode ignores the requested duration and uses 10 ms of the mix format, 480 frames at
    // 48000 Hz.
    if (mode == AUDCLNT_SHAREMODE_SHARED) bufferFrames_ = endpoint_.mixFormat.sampleRate / 100;
    // Copies the basic header alone, not the extensible part behind it; the services need just
    // block size, channels and bits.
    format_ = *format;
    initialized_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = bufferFrames_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    *latency = 0;
    return S_OK;
  }
  // Reports an empty buffer, so a renderer finds its full length free to fill.
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    *frames = 0;
    return S_OK;
  }
  // Records the question and accepts a format when rate, channels, bits and float flag all equal a
  // listed one. No closest match is offered, and shared mode is not answered.
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    if (closest) *closest = nullptr;
    if (mode != AUDCLNT_SHAREMODE_EXCLUSIVE) return E_NOTIMPL;
    std::lock_guard lock(*endpoint_.lock);
    const FormatSeen seen = formatSeen(*format);
    endpoint_.record->formatsAsked.push_back(seen);
    const auto& accepted = endpoint_.exclusiveFormats;
    return std::find(accepted.begin(), accepted.end(), seen) != accepted.end() ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    // Allocated with CoTaskMemAlloc because the caller of GetMixFormat frees it with
    // CoTaskMemFree.
    auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    const FormatSeen& wanted = endpoint_.mixFormat;
    std::memset(mix, 0, sizeof *mix);
    mix->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    mix->Format.nChannels = WORD(wanted.channels);
    mix->Format.nSamplesPerSec = DWORD(wanted.sampleRate);
    mix->Format.wBitsPerSample = WORD(wanted.bits);
    mix->Format.nBlockAlign = WORD(wanted.channels * wanted.bits / 8);
    mix->Format.nAvgBytesPerSec = mix->Format.nSamplesPerSec * mix->Format.nBlockAlign;
    // The size of the extensible part after the basic header: 2 bytes of valid bits, 4 of channel
    // mask and 16 of GUID.
    mix->Format.cbSize = 22;
    mix->Samples.wValidBitsPerSample = WORD(wanted.bits);
    mix->dwChannelMask = wanted.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    mix->SubFormat = wanted.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    *format = &mix->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    *defaultPeriod = endpoint_.defaultPeriod;
    *minimumPeriod = endpoint_.minimumPeriod;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    // A scripted failure leaves before the start is recorded or the event signalled.
    if (FAILED(endpoint_.startResult)) return endpoint_.startResult;
    {
      std::lock_guard lock(*endpoint_.lock);
      endpoint_.record->started = true;
    }
    // Signals once, after the lock is released, so the woken thread can take it. Nothing else in
    // this fake sets the event, and without SetEventHandle beforehand no signal is given.
    if (event_) SetEvent(event_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    event_ = event;
    return S_OK;
  }
  // Defined further down, because it creates services whose classes are complete only there.
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override;

  const FakeEndpoint& endpoint() const { return endpoint_; }
  const WAVEFORMATEX& format() const { return format_; }
  HANDLE event() const { return event_; }

 private:
  FakeEndpoint endpoint_;
  bool initialized_ = false;
  UINT32 bufferFrames_ = 0;
  WAVEFORMATEX format_{};
  HANDLE event_ = nullptr;
};

// Plays the endpoint's captured samples in packets. GetBuffer may be repeated without losing
// anything, as the position moves in ReleaseBuffer; holding the client keeps it alive as long as
// the service.
class FakeCaptureService final : public Fake<IAudioCaptureClient> {
 public:
  explicit FakeCaptureService(ComPtr<FakeClient> client) : client_(std::move(client)) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                      UINT64* time) override {
    const WAVEFORMATEX& format = client_->format();
    *frames = packetFrames();
    // Zeroed first: formats other than 16 bits per sample are not filled in below and read as
    // silence.
    packet_.assign(size_t(*frames) * format.nBlockAlign, 0);
    const int bytes = format.wBitsPerSample / 8;
    for (UINT32 frame = 0; frame < *frames; ++frame) {
      const float value = client_->endpoint().captured[next_ + frame];
      for (int channel = 0; channel < format.nChannels; ++channel) {
        // Channels after the first carry the negated value, so reading the wrong one shows: 0.5 is
        // 16383 on the first and -16383 on the second.
        const auto sample = std::int16_t((channel == 0 ? value : -value) * 32767.0f);
        if (bytes == 2) std::memcpy(&packet_[frame * format.nBlockAlign + channel * 2], &sample, 2);
      }
    }
    *data = packet_.data();
    *flags = 0;
    if (position) *position = next_;
    if (time) *time = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    next_ += frames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    *frames = packetFrames();
    return S_OK;
  }

 private:
  // Hands out full packets, then the rest, then 0: with 1000 samples and packets of 480 that is
  // 480, 480, 40, 0. The subtraction is unsigned and counts on callers releasing no more than they
  // got.
  UINT32 packetFrames() const {
    const size_t left = client_->endpoint().captured.size() - next_;
    return UINT32(std::min<size_t>(left, client_->endpoint().packetFrames));
  }

  ComPtr<FakeClient> client_;
  size_t next_ = 0;
  std::vector<BYTE> packet_;
};

// Keeps what was rendered as a list of buffers with the matching flags at the same index, written
// under the endpoint's lock.
class FakeRenderService final : public Fake<IAudioRenderClient> {
 public:
  explicit FakeRenderService(ComPtr<FakeClient> client) : client_(std::move(client)) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    // Filled with 0xAB instead of zero, so bytes the renderer forgets to write do not pass for
    // silence.
    buffer_.assign(size_t(frames) * client_->format().nBlockAlign, 0xAB);
    *data = buffer_.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
    // Cuts the buffer to the frames really released, which may be fewer than were asked for.
    buffer_.resize(size_t(frames) * client_->format().nBlockAlign);
    std::lock_guard lock(*client_->endpoint().lock);
    client_->endpoint().record->rendered.push_back(buffer_);
    client_->endpoint().record->renderFlags.push_back(flags);
    return S_OK;
  }

 private:
  ComPtr<FakeClient> client_;
  std::vector<BYTE> buffer_;
};

HRESULT FakeClient::GetService(REFIID iid, void** out) {
  *out = nullptr;
  // Matches the real order of calls: no service before a successful Initialize.
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  // Takes a reference for the service to keep. Detach below then passes the service's own
  // reference to the caller without releasing it.
  ComPtr<FakeClient> self(this);
  if (iid == __uuidof(IAudioCaptureClient)) {
    *out = make<FakeCaptureService>(self).Detach();
  } else if (iid == __uuidof(IAudioRenderClient)) {
    *out = make<FakeRenderService>(self).Detach();
  } else {
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Offers the two endpoint names and nothing more; it cannot be written.
class FakeProperties final : public Fake<IPropertyStore> {
 public:
  explicit FakeProperties(const FakeEndpoint& endpoint) : endpoint_(endpoint) {}

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    PropVariantInit(value);
    const std::wstring* text = nullptr;
    if (key == PKEY_Device_FriendlyName) text = &endpoint_.friendlyName;
    if (key == PKEY_Device_DeviceDesc) text = &endpoint_.description;
    if (!text || text->empty()) return S_OK;  // VT_EMPTY, as for a missing property
    // One more character for the terminating zero, which c_str() supplies. The memory comes from
    // CoTaskMemAlloc because PropVariantClear frees it that way.
    const size_t bytes = (text->size() + 1) * sizeof(wchar_t);
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(value->pwszVal, text->c_str(), bytes);
    value->vt = VT_LPWSTR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

 private:
  FakeEndpoint endpoint_;
};

class FakeDevice final : public Fake<IMMDevice> {
 public:
  explicit FakeDevice(const FakeEndpoint& endpoint) : endpoint_(endpoint) {}

  // Makes a new client on each call, so a caller refused for alignment can activate again and
  // start from an uninitialized one.
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    *out = nullptr;
    if (iid != __uuidof(IAudioClient)) return E_NOINTERFACE;
    *out = static_cast<IAudioClient*>(make<FakeClient>(endpoint_).Detach());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** properties) override {
    *properties = make<FakeProperties>(endpoint_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    *id = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  FakeEndpoint endpoint_;
};

// Builds a new device for each request, and an index past the end is refused with a null pointer
// left in device.
class FakeCollection final : public Fake<IMMDeviceCollection> {
 public:
  explicit FakeCollection(const std::vector<FakeEndpoint>& endpoints) : endpoints_(endpoints) {}

  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = UINT(endpoints_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    *device = nullptr;
    if (index >= endpoints_.size()) return E_INVALIDARG;
    *device = make<FakeDevice>(endpoints_[index]).Detach();
    return S_OK;
  }

 private:
  std::vector<FakeEndpoint> endpoints_;
};

class FakeEnumerator final : public Fake<IMMDeviceEnumerator> {
 public:
  explicit FakeEnumerator(const FakeSystem& system) : system_(system) {}

  // Anything but eCapture yields the render list, and the requested device state is ignored.
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** devices) override {
    *devices = make<FakeCollection>(flow == eCapture ? system_.captures : system_.renders).Detach();
    return S_OK;
  }
  // There is a default for rendering only. A negative index, or one beyond the list, means that
  // the system has none.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
    *device = nullptr;
    if (flow != eRender || system_.defaultRender < 0 || system_.defaultRender >= int(system_.renders.size())) {
      return E_NOTFOUND;
    }
    *device = make<FakeDevice>(system_.renders[size_t(system_.defaultRender)]).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }

 private:
  FakeSystem system_;
};

}  // namespace

// Reduces a format to the four values that are compared. An extensible header names its sample
// type in SubFormat, so the cast is made just when the tag says that the longer structure is
// there.
FormatSeen formatSeen(const WAVEFORMATEX& format) {
  bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    isFloat = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  return {int(format.nSamplesPerSec), format.nChannels, format.wBitsPerSample, isFloat};
}

// Sets the name and the accepted exclusive formats; the remaining fields keep the defaults of
// FakeEndpoint.
FakeEndpoint endpoint(const wchar_t* name, std::vector<FormatSeen> exclusive) {
  FakeEndpoint fake;
  fake.friendlyName = name;
  fake.exclusiveFormats = std::move(exclusive);
  return fake;
}

// The enumerator copies the description, so fields changed in system afterwards do not reach it.
ComPtr<IMMDeviceEnumerator> makeEnumerator(const FakeSystem& system) { return make<FakeEnumerator>(system); }

}  // namespace kestrum::wasapi::testing
