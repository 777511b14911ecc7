#include "platform/playback_engine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>

#include "platform/audio_thread.h"

namespace kestrum {

namespace {

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The sink pulls the mix from here. It never runs dry: with nothing to play it gives silence, so the
// output keeps a steady latency.
class MixerDevice final : public QIODevice {
 public:
  MixerDevice(Mixer& mixer, std::function<std::int64_t()> heardInUs)
      : mixer_(mixer), heardInUs_(std::move(heardInUs)) {}

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return kAlwaysAvailable + QIODevice::bytesAvailable(); }
  qint64 pulledBytes() const { return pulled_.load(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const auto samples = std::size_t(maxSize / 2);
    buffer_.resize(samples);
    mixer_.render(buffer_, heardInUs_(), nowUs());
    for (std::size_t i = 0; i < samples; ++i) {
      const auto value = std::uint16_t(buffer_[i]);
      data[2 * i] = char(value & 0xFF);
      data[2 * i + 1] = char(value >> 8);
    }
    pulled_ += qint64(samples * 2);
    return qint64(samples * 2);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  static constexpr qint64 kAlwaysAvailable = 1 << 20;
  Mixer& mixer_;
  std::function<std::int64_t()> heardInUs_;
  std::vector<std::int16_t> buffer_;
  std::atomic<qint64> pulled_ = 0;  // written by the pulling thread
};

// The sink and its pulls live on the audio thread: on the UI thread a busy stage kept the sink from
// pulling in time, the output ran dry, and clicks came late and unevenly.
class QtPlaybackEngine final : public PlaybackEngine {
 public:
  QtPlaybackEngine() : audio_(AudioThread::instance()) {}
  ~QtPlaybackEngine() override { deinit(); }

  bool init(const std::optional<std::string>& deviceName, int sampleRateHz) override {
    deinit();
    if (sampleRateHz < 1 || !audio_.serverAnswered()) return false;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (deviceName) {
      device = {};
      for (const QAudioDevice& candidate : QMediaDevices::audioOutputs()) {
        if (candidate.description().toStdString() == *deviceName) device = candidate;
      }
    }
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(sampleRateHz);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return false;

    device_ = device;
    format_ = format;
    mixer_ = std::make_unique<Mixer>(sampleRateHz);
    mixer_->setSource(mixSource_);
    bool started = false;
    const int output = ++output_;
    onPullingThread([&] {
      source_ = std::make_unique<MixerDevice>(*mixer_, [this] { return measureLatencyUs(); });
      source_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
      sink_ = std::make_unique<QAudioSink>(device, format);
      // Short, so that monitoring and clicks follow the guitar closely; but Qt 6.4's PulseAudio sink
      // pulls 20 ms at a time and stalls for good when two pulls do not reach the server's prebuffer,
      // which happens below about 60 ms.
      sink_->setBufferSize(format.bytesForDuration(kOutputBufferMs * 1000));
      bufferUs_.store(format.durationForBytes(sink_->bufferSize()));
      bytesPerSecond_.store(format.bytesForDuration(1'000'000));
      playedOffsetUs_.store(kNotPlayed);
      // The output starts empty, and idles whenever it ran dry: each time its reports catch up with
      // what it played meanwhile over about a buffer, and the mixer's clock takes them so.
      Mixer* mixer = mixer_.get();
      const std::int64_t settleUs = bufferUs_.load();
      mixer->outputRanDry(settleUs);
      sink_->start(source_.get());
      started = sink_->error() == QAudio::NoError;
      // Stopped with an error is the output gone: the sound server went away under it.
      QAudioSink* sink = sink_.get();
      QObject::connect(sink, &QAudioSink::stateChanged, sink, [this, sink, output, mixer, settleUs](QAudio::State state) {
        if (state == QAudio::IdleState) mixer->outputRanDry(settleUs);
        if (state != QAudio::StoppedState || sink->error() == QAudio::NoError) return;
        QMetaObject::invokeMethod(&receiver_, [this, output] {
          if (output != output_ || lost_) return;
          lost_ = true;
          if (std::function<void()> onLost = onLost_) onLost();
        }, Qt::QueuedConnection);
      });
    });
    if (!started) {
      deinit();
      return false;
    }
    return true;
  }

  void deinit() override {
    ++output_;
    lost_ = false;
    // Nothing to end is no reason to wait for the audio thread, which a silent server may hold.
    if (sink_ || source_) onPullingThread([this] {
      if (sink_) {
        sink_->disconnect();
        sink_->stop();
      }
      sink_.reset();
      source_.reset();
    });
    playedOffsetUs_.store(kNotPlayed);
    mixer_.reset();
    names_.clear();
  }

  bool isInitialised() const override { return sink_ != nullptr && !lost_; }

  void setOnLost(std::function<void()> onLost) override { onLost_ = std::move(onLost); }

  std::vector<PlaybackDevice> playbackDevices() override {
    std::vector<PlaybackDevice> devices;
    if (!audio_.serverAnswered()) return devices;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
      devices.push_back({device.id().toStdString(), device.description().toStdString()});
    }
    return devices;
  }

  std::optional<SoundId> createBufferStream(int sampleRateHz, int capacitySamples) override {
    if (!mixer_ || sampleRateHz != mixer_->sampleRateHz()) return std::nullopt;
    return mixer_->addStream(capacitySamples);
  }

  bool appendToStream(SoundId stream, const QByteArray& pcm) override {
    return mixer_ && mixer_->append(stream, pcm);
  }

  bool resetStream(SoundId stream) override { return mixer_ && mixer_->reset(stream); }

  std::optional<std::int64_t> bufferedSize(SoundId stream) const override {
    if (!mixer_) return std::nullopt;
    return mixer_->buffered(stream);
  }

  // A name already loaded gives the sound loaded first, as a cache would.
  std::optional<SoundId> loadWav(const std::string& name, const QByteArray& wav) override {
    if (!mixer_) return std::nullopt;
    if (auto known = names_.find(name); known != names_.end()) return known->second;
    auto samples = monoPcmOfWav(wav, mixer_->sampleRateHz());
    if (!samples) return std::nullopt;
    const SoundId sound = mixer_->addSound(std::move(*samples));
    names_[name] = sound;
    return sound;
  }

  std::optional<VoiceHandle> play(SoundId sound, double volume) override {
    if (!mixer_) return std::nullopt;
    // Each sound follows its asking by the same time: a click is as late as the one before it.
    return mixer_->play(sound, volume, nowUs());
  }

  bool setVolume(VoiceHandle voice, double volume) override { return mixer_ && mixer_->setVolume(voice, volume); }

  std::unique_ptr<MonitorStream> openMonitorStream(std::int64_t blockUs) override {
    if (!sink_) return nullptr;
    return makeQtMonitorStream(device_, format_, blockUs);
  }

  std::optional<VoiceHandle> playAt(SoundId sound, double volume, std::int64_t heardAtUs) override {
    if (!mixer_) return std::nullopt;
    return mixer_->playAt(sound, volume, heardAtUs);
  }

  bool stopVoice(VoiceHandle voice) override { return mixer_ && mixer_->stop(voice); }

  void setMixSource(std::shared_ptr<MixSource> source) override {
    mixSource_ = std::move(source);
    if (mixer_) mixer_->setSource(mixSource_);
  }

  // What was pulled and is not played yet: the device's count of what it played is taken at each
  // pull, on the sink's own thread as the sink keeps no lock, and runs on with the clock between.
  // The buffer's size until the device reports anything played.
  bool heardOutput(std::int64_t agoUs, int rateHz, std::span<double> out) const override {
    if (!mixer_ || rateHz != mixer_->sampleRateHz()) return false;
    return mixer_->heard(nowUs() - agoUs, out);
  }

  std::optional<std::int64_t> earliestHeardUs() const override {
    if (!mixer_) return std::nullopt;
    return mixer_->nextHeardUs();
  }

  std::int64_t outputLatencyUs() const override {
    if (!source_) return 0;
    const std::int64_t offset = playedOffsetUs_.load();
    if (offset == kNotPlayed) return bufferUs_.load();
    const std::int64_t played = nowUs() + offset;
    return std::max<std::int64_t>(0, pulledUs() - played);
  }

 private:
  static constexpr int kOutputBufferMs = 60;
  static constexpr std::int64_t kNotPlayed = std::numeric_limits<std::int64_t>::min();

  std::int64_t pulledUs() const { return source_->pulledBytes() * 1'000'000 / bytesPerSecond_.load(); }

  // As above, with the device asked just now; before the block being pulled is counted, so it is
  // when that block will be heard. On the pulling thread only.
  std::int64_t measureLatencyUs() {
    const qint64 playedUs = sink_->processedUSecs();
    if (playedUs <= 0) return bufferUs_.load();
    playedOffsetUs_.store(playedUs - nowUs());
    return std::max<std::int64_t>(0, pulledUs() - playedUs);
  }

  // Runs work on the audio thread, where the sink pulls, and waits for it.
  void onPullingThread(const std::function<void()>& work) { audio_.run(work); }

  AudioThread& audio_;
  QObject receiver_;  // lives on the thread that made the engine
  int output_ = 0;    // counts the outputs opened, so that a late word of a closed one is passed over
  bool lost_ = false;
  std::function<void()> onLost_;

  QAudioDevice device_;  // what init opened, for a monitoring stream beside the mix
  QAudioFormat format_;
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<MixerDevice> source_;
  std::unique_ptr<QAudioSink> sink_;
  std::map<std::string, SoundId> names_;
  std::shared_ptr<MixSource> mixSource_;
  std::atomic<std::int64_t> bufferUs_{0};
  std::atomic<std::int64_t> bytesPerSecond_{1};
  // What the device had played, less nowUs() when it said so: one value, so never torn.
  std::atomic<std::int64_t> playedOffsetUs_{kNotPlayed};
};

}  // namespace

std::unique_ptr<PlaybackEngine> makeQtPlaybackEngine() { return std::make_unique<QtPlaybackEngine>(); }

}  // namespace kestrum
