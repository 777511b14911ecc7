#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/mixer.h"

class QAudioDevice;
class QAudioFormat;

namespace kestrum {

struct PlaybackDevice {
  std::string id;
  std::string name;
};

// A short output stream of its own for monitoring the guitar: each block is written as it comes and
// heard as soon as the output can play it, rather than after the mixer's buffer. Used on the thread
// that opened it.
class MonitorStream {
 public:
  virtual ~MonitorStream() = default;
  // Writes what fits now; the rest is dropped, as the output has fallen behind.
  virtual void write(const QByteArray& pcm) = 0;
  virtual void setVolume(double volume) = 0;
  // How long a block written now waits before it is heard, as the output reports it.
  virtual std::int64_t latencyUs() const = 0;
};

// The audio playback engine: one output device at one rate, a mono 16-bit buffer stream for
// monitoring, sounds loaded from in-memory WAV files, and a volume per playing voice. Every failure
// is a return value; nothing throws.
class PlaybackEngine {
 public:
  virtual ~PlaybackEngine() = default;

  // Opens the device of that name, or the default device when none is given; false when it cannot.
  virtual bool init(const std::optional<std::string>& deviceName, int sampleRateHz) = 0;
  // Stops the output and forgets every sound, stream and voice.
  virtual void deinit() = 0;
  // False again once the output stopped by itself (the sound server went away): init opens it anew.
  virtual bool isInitialised() const = 0;
  // Called, on the thread that made the engine, when an open output stops by itself.
  virtual void setOnLost(std::function<void()>) {}
  virtual std::vector<PlaybackDevice> playbackDevices() = 0;

  // A stream at the engine's rate holding at most capacitySamples samples.
  virtual std::optional<SoundId> createBufferStream(int sampleRateHz, int capacitySamples) = 0;
  virtual bool appendToStream(SoundId stream, const QByteArray& pcm) = 0;
  virtual bool resetStream(SoundId stream) = 0;
  // Samples waiting in the stream.
  virtual std::optional<std::int64_t> bufferedSize(SoundId stream) const = 0;

  virtual std::optional<SoundId> loadWav(const std::string& name, const QByteArray& wav) = 0;
  virtual std::optional<VoiceHandle> play(SoundId sound, double volume) = 0;
  virtual bool setVolume(VoiceHandle voice, double volume) = 0;
  // A sound heard from heardAtUs on the steady clock on, started on that output sample (at once when
  // already due); an engine without an output clock plays it at once.
  virtual std::optional<VoiceHandle> playAt(SoundId sound, double volume, std::int64_t /*heardAtUs*/) {
    return play(sound, volume);
  }
  // Ends a voice, sounding or waiting to start.
  virtual bool stopVoice(VoiceHandle) { return false; }

  // A monitoring stream on the open device at its rate, where the output offers a short one; none
  // when it does not, and monitoring goes through a buffer stream instead.
  // blockUs: how much comes at a time.
  virtual std::unique_ptr<MonitorStream> openMonitorStream(std::int64_t /*blockUs*/) { return nullptr; }

  // A source mixed into the output (the band), kept across init and deinit; none takes it out.
  virtual void setMixSource(std::shared_ptr<MixSource>) {}
  // How long a frame mixed now takes to reach the device, as far as the output can tell.
  virtual std::int64_t outputLatencyUs() const { return 0; }
  // The earliest moment on the steady clock at which a sound asked for now can start on its own
  // sample (what the output holds already is heard first); none when the output keeps no clock.
  virtual std::optional<std::int64_t> earliestHeardUs() const { return std::nullopt; }
  // What the output played, as heard: out is filled with the samples at rateHz heard from agoUs
  // before now on (zeros where nothing was heard yet). False when the output keeps none at that rate.
  virtual bool heardOutput(std::int64_t /*agoUs*/, int /*rateHz*/, std::span<double> /*out*/) const { return false; }
};

// The engine on Qt Multimedia: our mixer pulled by one QAudioSink.
std::unique_ptr<PlaybackEngine> makeQtPlaybackEngine();

// A Qt monitoring stream: a QAudioSink of its own written as blocks of blockUs come, asking for a
// buffer of a few blocks; none when the device will not open so.
std::unique_ptr<MonitorStream> makeQtMonitorStream(const QAudioDevice& device, const QAudioFormat& format,
                                                   std::int64_t blockUs);

}  // namespace kestrum
