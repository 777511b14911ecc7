#include "platform/recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QPointer>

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

class QtRecorder final : public Recorder {
 public:
  explicit QtRecorder(int blockMs) : blockMs_(blockMs < 1 ? 1 : blockMs) {}
  ~QtRecorder() override { cancel(); }

  // Desktop Linux and Windows grant every program the microphone; there is nothing to ask.
  bool hasPermission() override { return true; }

  std::vector<InputDevice> inputDevices() override {
    std::vector<InputDevice> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
      devices.push_back({device.id().toStdString(), device.description().toStdString(), ratesOf(device)});
    }
    return devices;
  }

  std::optional<std::string> start(const RecordConfig& config, BytesHandler onBytes,
                                   ErrorHandler onError) override {
    cancel();
    // Qt Multimedia offers no gain, echo or noise processing switches: the stream is raw already.
    QAudioDevice device;
    for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
      if (candidate.id().toStdString() == config.deviceId) device = candidate;
    }
    if (device.isNull()) return "The input device is gone.";
    const QAudioFormat format = monoFormat(config.sampleRateHz);
    if (!device.isFormatSupported(format)) return "The input device does not record 16-bit mono.";

    auto source = std::make_unique<QAudioSource>(device, format);
    // Qt's default of 50 ms blocks would add that much to every pluck.
    source->setBufferSize(format.bytesForDuration(blockMs_ * 1000));
    QIODevice* io = source->start();
    if (!io || source->error() != QAudio::NoError) return "The input device could not be opened.";

    onBytes_ = std::move(onBytes);
    onError_ = std::move(onError);
    io_ = io;
    QObject::connect(io, &QIODevice::readyRead, io, [this] {
      if (!io_) return;
      const QByteArray block = io_->readAll();
      // A copy: the handler may cancel the stream, which drops the handler.
      if (BytesHandler handler = onBytes_) handler(block);
    });
    QObject::connect(source.get(), &QAudioSource::stateChanged, source.get(), [this](QAudio::State state) {
      if (!source_ || state != QAudio::StoppedState || source_->error() == QAudio::NoError) return;
      if (ErrorHandler handler = onError_) handler(errorText(source_->error()));
    });
    source_ = std::move(source);
    return std::nullopt;
  }

  void cancel() override {
    if (!source_) return;
    // Take the source first: stopping it may emit signals that must find no stream.
    QAudioSource* source = source_.release();
    onBytes_ = nullptr;
    onError_ = nullptr;
    if (io_) io_->disconnect();
    io_ = nullptr;
    source->disconnect();
    source->stop();
    // Cancelling may happen inside one of the source's own signals; delete it once that is over.
    source->deleteLater();
  }

  void dispose() override { cancel(); }

 private:
  static std::string errorText(QAudio::Error error) {
    switch (error) {
      case QAudio::OpenError: return "The input device could not be opened.";
      case QAudio::IOError: return "The input device stopped delivering audio.";
      case QAudio::UnderrunError: return "The input ran out of audio.";
      case QAudio::FatalError: return "The audio server failed.";
      case QAudio::NoError: break;
    }
    return {};
  }

  int blockMs_;
  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> io_;
  BytesHandler onBytes_;
  ErrorHandler onError_;
};

}  // namespace

std::unique_ptr<Recorder> makeQtRecorder(int blockMs) { return std::make_unique<QtRecorder>(blockMs); }

}  // namespace kestrum
