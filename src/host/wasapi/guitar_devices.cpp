/*
 * Finds the guitar among the active capture endpoints by name and opens it together with a render
 * device to monitor on. The capture side opens first because its sample rate is what the render
 * side is asked for. Once both streams are open, their capture and render services are fetched,
 * and the caller can start the clients. A failed open may leave parts in GuitarDevices, so the
 * caller releases it in either case.
 */
#include "host/wasapi/guitar_devices.h"

#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>

namespace kestrum::wasapi {

namespace {

// Converts in two calls, the first only to learn the size. With a length of -1 the size includes
// the terminating zero, so "A" gives 2 and a result of 1 or less means empty or failed.
std::string toUtf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero
  return utf8;
}

std::string readText(IPropertyStore& properties, const PROPERTYKEY& key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string text;
  // The type is checked before the union member is read. The text is copied before
  // PropVariantClear() frees the original.
  if (SUCCEEDED(properties.GetValue(key, &value)) && value.vt == VT_LPWSTR) text = toUtf8(value.pwszVal);
  PropVariantClear(&value);
  return text;
}

// The two vectors run in parallel: an index chosen from the names also finds the device.
struct Endpoints {
  std::vector<ComPtr<IMMDevice>> devices;
  std::vector<EndpointNames> names;
};

Endpoints activeEndpoints(IMMDeviceEnumerator& enumerator, EDataFlow flow) {
  Endpoints endpoints;
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (FAILED(enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.GetAddressOf())) ||
      FAILED(collection->GetCount(&count))) {
    return endpoints;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    // A device that cannot be fetched is left out of both vectors, so the indexes stay aligned.
    if (FAILED(collection->Item(i, device.GetAddressOf()))) continue;
    ComPtr<IPropertyStore> properties;
    EndpointNames names;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.GetAddressOf()))) {
      names = {readText(*properties.Get(), PKEY_Device_FriendlyName), readText(*properties.Get(), PKEY_Device_DeviceDesc)};
    }
    // An endpoint whose properties cannot be opened is still listed, with empty names.
    endpoints.devices.push_back(device);
    endpoints.names.push_back(names);
  }
  return endpoints;
}

// An iRig is monitored on its own output when one is active; otherwise the default output is used.
// The result is null when there is none.
ComPtr<IMMDevice> renderDevice(IMMDeviceEnumerator& enumerator, bool irig) {
  if (irig) {
    Endpoints renders = activeEndpoints(enumerator, eRender);
    const int chosen = chooseIrigRender(renders.names);
    if (chosen >= 0) return renders.devices[size_t(chosen)];
  }
  ComPtr<IMMDevice> device;
  if (FAILED(enumerator.GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf()))) device.Reset();
  return device;
}

}  // namespace

std::vector<EndpointNames> endpointNames(IMMDeviceEnumerator& enumerator, EDataFlow flow) {
  return activeEndpoints(enumerator, flow).names;
}

// Both clients stop before either service is dropped, and the services go before the clients they
// came from.
void GuitarDevices::release() {
  if (capture.client) capture.client->Stop();
  if (render.client) render.client->Stop();
  captureService.Reset();
  renderService.Reset();
  capture.release();
  render.release();
}

bool openDevices(IMMDeviceEnumerator& enumerator, GuitarDevices& devices, const LogSink& log) {
  const Endpoints captures = activeEndpoints(enumerator, eCapture);
  const GuitarChoice choice = chooseGuitar(captures.names);
  // The index is tested before it is used on the names and the devices.
  if (choice.capture < 0) return false;
  // Stored before the first open, so the name survives a later failure.
  devices.name = displayName(captures.names[size_t(choice.capture)]);

  if (!openCapture(*captures.devices[size_t(choice.capture)].Get(), devices.capture)) {
    logFailure(log, "exclusive capture", E_FAIL);
    return false;
  }
  const ComPtr<IMMDevice> render = renderDevice(enumerator, choice.irig);
  if (!render || !openRender(*render.Get(), devices.capture.sampleRate, devices.render, log)) return false;
  // The services exist only on initialised clients, so they are requested after both opens
  // succeed.
  if (FAILED(devices.capture.client->GetService(__uuidof(IAudioCaptureClient),
                                                   reinterpret_cast<void**>(devices.captureService.GetAddressOf()))) ||
      FAILED(devices.render.client->GetService(__uuidof(IAudioRenderClient),
                                                  reinterpret_cast<void**>(devices.renderService.GetAddressOf())))) {
    return false;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Kestrum exclusive %d Hz capture, render %s %d Hz\n", int(devices.capture.sampleRate),
                devices.render.exclusive ? "exclusive" : "shared", int(devices.render.sampleRate));
  log(line);
  return true;
}

}  // namespace kestrum::wasapi
