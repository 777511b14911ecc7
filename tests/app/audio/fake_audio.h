/*
 * Stands in for the sound hardware with no device, thread or clock behind it: some public fields
 * decide what a call answers, others keep what it was given. Input runs from pcmOf through feed
 * into the handler that start stored, on the caller's thread. Output ends in the engine's logs of
 * sounds, volumes and bytes, and time passes only as far as a test sets the fields for it.
 */
#pragma once

// A recorder and a playback engine that record what they are asked and deliver what a test feeds.
#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/playback_engine.h"
#include "platform/recorder.h"

namespace kestrum::testing {

// Samples in -1 … 1 as the little-endian 16-bit PCM that the devices deliver.
inline QByteArray pcmOf(const std::vector<double>& samples) {
  QByteArray bytes;
  for (double x : samples) {
    // The upper limit is one step below 1, as 32768 does not fit in 16 bits: 1.0 gives 32767 and
    // -1.0 gives -32768. Going through unsigned makes the shift below yield the plain high byte:
    // -0.5 is -16384, or 0xC000, written as 00 C0.
    const auto v = std::uint16_t(std::int16_t(std::lround(std::clamp(x, -1.0, 32767.0 / 32768.0) * 32768)));
    bytes.append(char(v & 0xFF));
    bytes.append(char(v >> 8));
  }
  return bytes;
}

class FakeRecorder final : public Recorder {
 public:
  bool permission = true;
  bool answered = true;
  std::vector<InputDevice> devices;
  std::optional<std::string> startFailure;
  std::function<void()> whileStarting;  // runs inside start, as other events would during the wait
  std::vector<RecordConfig> starts;
  int cancels = 0, disposes = 0;
  std::optional<std::int64_t> grantedBlockUs;  // what blockUs reports while a stream runs
  BytesHandler onBytes;
  ErrorHandler onError;

  bool hasPermission() override { return permission; }
  bool serverAnswered() override { return answered; }
  std::vector<InputDevice> inputDevices() override { return devices; }
  std::optional<std::string> start(const RecordConfig& config, BytesHandler bytes, ErrorHandler error) override {
    // Logged before the outcome is known, so starts counts failed attempts too.
    starts.push_back(config);
    // Runs before the handlers are stored and before startFailure is read: a cancel made here does
    // not clear the handlers of this start, and a failure set here still takes effect.
    if (whileStarting) whileStarting();
    if (startFailure) return startFailure;
    onBytes = std::move(bytes);
    onError = std::move(error);
    return std::nullopt;
  }
  void cancel() override {
    ++cancels;
    onBytes = nullptr;
    onError = nullptr;
  }
  // Only counted; the handlers stay, so streaming() does not change.
  void dispose() override { ++disposes; }
  std::optional<std::int64_t> blockUs() const override { return streaming() ? grantedBlockUs : std::nullopt; }

  // A stored block handler is what counts as a running stream; a start given an empty one does
  // not.
  bool streaming() const { return onBytes != nullptr; }
  // Without a running stream the block is dropped, in keeping with the rule that nothing arrives
  // after cancel.
  void feed(const QByteArray& block, std::int64_t waitedUs = 0) {
    if (onBytes) onBytes(block, waitedUs);
  }
};

// What a monitoring stream was given; it outlives the stream, which the ear owns.
struct MonitorRecord {
  QByteArray written;
  // Negative until setVolume is called, which tells a volume never set from one set to 0.
  double volume = -1;
  std::int64_t latencyUs = 0;
  std::optional<std::int64_t> openedForBlockUs;
  bool open = false;
};

class FakeMonitorStream final : public MonitorStream {
 public:
  // Keeps a reference, so the engine that holds the record must outlive the stream.
  explicit FakeMonitorStream(MonitorRecord& record) : record_(record) { record_.open = true; }
  ~FakeMonitorStream() override { record_.open = false; }
  void write(const QByteArray& pcm) override { record_.written += pcm; }
  void setVolume(double volume) override { record_.volume = volume; }
  std::int64_t latencyUs() const override { return record_.latencyUs; }

 private:
  MonitorRecord& record_;
};

class FakeEngine final : public PlaybackEngine {
 public:
  bool offersMonitor = false;
  MonitorRecord monitor;
  std::int64_t outputUs = 0;
  bool initWorks = true, loadWorks = true;
  std::vector<PlaybackDevice> devices = {{"spk", "Speakers"}};
  // The outer optional says whether the engine is initialised, the inner one which device was
  // asked for: an engaged outer with an empty inner is the default device.
  std::optional<std::optional<std::string>> initDevice;
  int initRate = 0, deinits = 0, resets = 0;
  std::vector<std::string> loaded;
  std::vector<SoundId> played;
  std::map<VoiceHandle, double> volumes;
  QByteArray streamed;
  std::int64_t buffered = 0;

  bool init(const std::optional<std::string>& device, int rate) override {
    if (!initWorks) return false;
    initDevice = device;
    initRate = rate;
    return true;
  }
  void deinit() override {
    ++deinits;
    // Only the device is forgotten; the logs stay, so a test can still read them after deinit.
    initDevice.reset();
  }
  bool isInitialised() const override { return initDevice.has_value(); }
  void setOnLost(std::function<void()> lost) override { onLost = std::move(lost); }
  // The output stops by itself, as when the sound server goes away.
  void lose() {
    // Cleared before the callback, which thus finds the engine uninitialised and may call init
    // again.
    initDevice.reset();
    if (onLost) onLost();
  }
  std::function<void()> onLost;
  std::vector<PlaybackDevice> playbackDevices() override { return devices; }
  std::optional<SoundId> createBufferStream(int, int) override { return kStream; }
  bool appendToStream(SoundId, const QByteArray& pcm) override {
    streamed += pcm;
    // Two bytes make a sample, so 4 bytes add 2. Nothing plays the stream down; the count falls
    // only on resetStream or when a test sets it.
    buffered += pcm.size() / 2;
    return true;
  }
  bool resetStream(SoundId) override {
    ++resets;
    streamed.clear();
    buffered = 0;
    return true;
  }
  std::optional<std::int64_t> bufferedSize(SoundId) const override { return buffered; }
  std::optional<SoundId> loadWav(const std::string& name, const QByteArray&) override {
    if (!loadWorks) return std::nullopt;
    loaded.push_back(name);
    // Counted after the push, so the first sound is 11 and the second 12, clear of kStream.
    return SoundId(10 + loaded.size());
  }
  std::optional<VoiceHandle> play(SoundId sound, double volume) override {
    played.push_back(sound);
    // The handle is the number of plays so far, so voice n is played[n - 1], and a sound played
    // twice gets two handles.
    volumes[VoiceHandle(played.size())] = volume;
    return VoiceHandle(played.size());
  }
  std::map<VoiceHandle, std::int64_t> heardAt;  // of the voices played at a moment
  std::vector<VoiceHandle> stopped;
  std::optional<VoiceHandle> playAt(SoundId sound, double volume, std::int64_t heardAtUs) override {
    // Goes through play, so timed and immediate voices share one numbering and one log.
    const std::optional<VoiceHandle> voice = play(sound, volume);
    if (voice) heardAt[*voice] = heardAtUs;
    return voice;
  }
  bool stopVoice(VoiceHandle voice) override {
    stopped.push_back(voice);
    return true;
  }
  bool setVolume(VoiceHandle voice, double volume) override {
    volumes[voice] = volume;
    return true;
  }

  std::unique_ptr<MonitorStream> openMonitorStream(std::int64_t blockUs) override {
    // None when switched off or not initialised, which sends the caller to the buffer stream.
    if (!offersMonitor || !isInitialised()) return nullptr;
    monitor.openedForBlockUs = blockUs;
    return std::make_unique<FakeMonitorStream>(monitor);
  }
  std::int64_t outputLatencyUs() const override { return outputUs; }
  std::optional<std::int64_t> earliestUs;  // when a sound asked for now can be heard on its sample
  std::optional<std::int64_t> earliestHeardUs() const override { return earliestUs; }

  static constexpr SoundId kStream = 7;
  // Takes the first voice played to be the stream's; at() throws when nothing has been played yet.
  double streamVolume() const { return volumes.at(1); }
};

}  // namespace kestrum::testing
