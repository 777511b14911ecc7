#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrum {

struct InputDevice {
  std::string id;     // the platform's key for the device
  std::string label;  // the name a player reads
  std::vector<int> sampleRatesHz;
};

// What a stream is asked for; the recorder always delivers 16-bit mono little-endian PCM.
struct RecordConfig {
  std::string deviceId;
  int sampleRateHz = 48000;
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = false;
  bool pauseOnInterruption = true;
};

// Why a stream could not start, or stopped: the sound server is gone or has not answered yet. A later
// start may work once it is back.
inline constexpr char kSoundServerGone[] = "The sound server does not answer.";

// The microphone recorder: lists input devices and streams 16-bit mono PCM from one of them.
// Blocks and errors arrive on the thread that made the recorder. A block comes with how long it
// waited there since the device delivered it, so that a busy thread does not make it seem younger.
class Recorder {
 public:
  using BytesHandler = std::function<void(const QByteArray& block, std::int64_t waitedUs)>;
  using ErrorHandler = std::function<void(const std::string& message)>;

  virtual ~Recorder() = default;

  virtual bool hasPermission() = 0;
  // Empty until the sound server has answered.
  virtual std::vector<InputDevice> inputDevices() = 0;
  // The sound server has answered; until then there are no devices to list or open.
  virtual bool serverAnswered() { return true; }
  // Replaces any running stream. Gives an error message when the stream could not be started
  // (kSoundServerGone when the server is the reason). A stream that stops by itself later calls
  // onError once, also with kSoundServerGone when the server went away.
  virtual std::optional<std::string> start(const RecordConfig& config, BytesHandler onBytes,
                                           ErrorHandler onError) = 0;
  // Stops the stream; no block arrives after it.
  virtual void cancel() = 0;
  // How much the running stream gathers before it delivers, as the server granted it; none when
  // nothing runs or the recorder cannot tell.
  virtual std::optional<std::int64_t> blockUs() const { return std::nullopt; }
  virtual void dispose() = 0;
};

// The recorder on Qt Multimedia. blockMs is the size of the blocks asked from the audio server.
std::unique_ptr<Recorder> makeQtRecorder(int blockMs = 10);

}  // namespace kestrum
