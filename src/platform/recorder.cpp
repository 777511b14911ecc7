#include "platform/recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/audio_thread.h"
#include "platform/stopwatch.h"

namespace kestrum {

namespace {

QAudioFormat monoFormat(int sampleRateHz) {
  QAudioFormat format;
  format.setSampleRate(sampleRateHz);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// Qt reports only a generic rate range, so the common rates are offered when the device takes them
// as 16-bit mono, else the device's preferred rate.
std::vector<int> ratesOf(const QAudioDevice& device) {
  std::vector<int> rates;
  for (int rate : {48000, 44100}) {
    if (device.isFormatSupported(monoFormat(rate))) rates.push_back(rate);
  }
  if (rates.empty()) rates.push_back(device.preferredFormat().sampleRate());
  return rates;
}

// The source lives and delivers on the audio thread: on the UI thread a busy stage held its blocks
// back, and the ear, which dates the input by the earliest arrivals, then took late blocks for prompt
// ones. Each block is stamped as it arrives there and waits in a queue for the recorder's own thread.
class QtRecorder final : public Recorder {
 public:
  explicit QtRecorder(int blockMs) : blockMs_(blockMs < 1 ? 1 : blockMs), audio_(AudioThread::instance()) {}
  ~QtRecorder() override { cancel(); }

  // Desktop Linux and Windows grant every program the microphone; there is nothing to ask.
  bool hasPermission() override { return true; }

  bool serverAnswered() override { return audio_.serverAnswered(); }

  std::vector<InputDevice> inputDevices() override {
    std::vector<InputDevice> devices;
    if (!audio_.serverAnswered()) return devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
      devices.push_back({device.id().toStdString(), device.description().toStdString(), ratesOf(device)});
    }
    return devices;
  }

  std::optional<std::string> start(const RecordConfig& config, BytesHandler onBytes,
                                   ErrorHandler onError) override {
    if (!audio_.serverAnswered()) return kSoundServerGone;
    cancel();
    // Qt Multimedia offers no gain, echo or noise processing switches: the stream is raw already.
    QAudioDevice device;
    for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
      if (candidate.id().toStdString() == config.deviceId) device = candidate;
    }
    if (device.isNull()) return "The input device is gone.";
    const QAudioFormat format = monoFormat(config.sampleRateHz);
    if (!device.isFormatSupported(format)) return "The input device does not record 16-bit mono.";

    const int stream = ++stream_;
    bool started = false;
    bool serverGone = false;
    audio_.run([&] {
          auto source = std::make_unique<QAudioSource>(device, format);
          // Qt's default of 50 ms blocks would add that much to every pluck.
          source->setBufferSize(format.bytesForDuration(blockMs_ * 1000));
          QIODevice* io = source->start();
          if (!io || source->error() != QAudio::NoError) {
            // Qt refuses every stream while it has no connection to the server.
            serverGone = source->error() == QAudio::FatalError;
            return;
          }
          QObject::connect(io, &QIODevice::readyRead, io, [this, io] { arrived(io->readAll()); });
          QAudioSource* raw = source.get();
          QObject::connect(raw, &QAudioSource::stateChanged, raw, [this, raw, stream](QAudio::State state) {
            if (state != QAudio::StoppedState || raw->error() == QAudio::NoError) return;
            failed(stream, errorText(raw->error()));
          });
          blockUs_.store(format.durationForBytes(source->bufferSize()));
          source_ = std::move(source);
          started = true;
        });
    if (serverGone) return kSoundServerGone;
    if (!started) return "The input device could not be opened.";
    onBytes_ = std::move(onBytes);
    onError_ = std::move(onError);
    return std::nullopt;
  }

  void cancel() override {
    onBytes_ = nullptr;
    onError_ = nullptr;
    // Nothing to end is no reason to wait for the audio thread, which a silent server may hold.
    if (source_) audio_.run([this] {
      if (!source_) return;
      source_->disconnect();
      source_->stop();
      source_.reset();
    });
    const std::lock_guard lock(mutex_);
    arrived_.clear();
  }

  void dispose() override { cancel(); }

  std::optional<std::int64_t> blockUs() const override {
    if (!onBytes_) return std::nullopt;
    return blockUs_.load();
  }

 private:
  struct Arrival {
    QByteArray block;
    std::int64_t atUs;
  };

  static std::string errorText(QAudio::Error error) {
    switch (error) {
      case QAudio::OpenError: return "The input device could not be opened.";
      case QAudio::IOError: return "The input device stopped delivering audio.";
      case QAudio::UnderrunError: return "The input ran out of audio.";
      case QAudio::FatalError: return kSoundServerGone;
      case QAudio::NoError: break;
    }
    return {};
  }

  // On the audio thread.
  void arrived(QByteArray block) {
    const std::int64_t atUs = clock_.elapsedUs();
    const std::lock_guard lock(mutex_);
    arrived_.push_back({std::move(block), atUs});
    if (handOverPending_) return;
    handOverPending_ = true;
    QMetaObject::invokeMethod(&receiver_, [this] { handOver(); }, Qt::QueuedConnection);
  }

  void failed(int stream, const std::string& message) {
    QMetaObject::invokeMethod(
        &receiver_,
        [this, stream, message] {
          if (stream != stream_) return;
          if (ErrorHandler handler = onError_) handler(message);
        },
        Qt::QueuedConnection);
  }

  // On the recorder's own thread: every block waiting, in order. A handler may cancel or restart the
  // stream; what waits after that is the new stream's, or nothing.
  void handOver() {
    for (;;) {
      Arrival next;
      {
        const std::lock_guard lock(mutex_);
        if (arrived_.empty()) {
          handOverPending_ = false;
          return;
        }
        next = std::move(arrived_.front());
        arrived_.pop_front();
      }
      // A copy: the handler may cancel the stream, which drops the handler.
      if (BytesHandler handler = onBytes_) handler(next.block, clock_.elapsedUs() - next.atUs);
    }
  }

  int blockMs_;
  AudioThread& audio_;
  std::atomic<std::int64_t> blockUs_{0};  // what the running source was granted
  Stopwatch clock_;
  QObject receiver_;  // lives on the thread that made the recorder
  std::unique_ptr<QAudioSource> source_;  // made, used and destroyed on the audio thread
  int stream_ = 0;
  BytesHandler onBytes_;
  ErrorHandler onError_;
  std::mutex mutex_;
  std::deque<Arrival> arrived_;
  bool handOverPending_ = false;
};

}  // namespace

std::unique_ptr<Recorder> makeQtRecorder(int blockMs) { return std::make_unique<QtRecorder>(blockMs); }

}  // namespace kestrum
