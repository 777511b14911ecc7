#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <algorithm>

#include "platform/playback_engine.h"

namespace kestrum {

namespace {

// Pushed, not pulled: the mixer's sink keeps its whole buffer full so that the band never runs dry,
// and a guitar block queued behind it is heard that buffer late. Here a block goes to the server as
// it comes, and what waits is only what the server has not played yet.
class QtMonitorStream final : public MonitorStream {
 public:
  QtMonitorStream(const QAudioDevice& device, const QAudioFormat& format, std::int64_t blockUs)
      : format_(format), sink_(device, format), blockUs_(std::max<std::int64_t>(blockUs, 1000)) {
    // The server starts playing once most of this is written, so it is what sets the lag: a few
    // blocks, for the blocks that come in a burst after the thread was held up.
    sink_.setBufferSize(format.bytesForDuration(kRoomBlocks * blockUs_));
    io_ = sink_.start();
  }
  ~QtMonitorStream() override {
    sink_.disconnect();
    sink_.stop();
  }

  bool running() const { return io_ && sink_.error() == QAudio::NoError; }

  void write(const QByteArray& pcm) override {
    if (!io_) return;
    // Fallen this far behind, a block is let go: one seam, rather than lagging on for good.
    if (waitingUs() > kMostBlocks * blockUs_) return;
    written_ += std::max<qint64>(0, io_->write(pcm.constData(), pcm.size() / 2 * 2));
  }

  void setVolume(double volume) override { sink_.setVolume(std::clamp(volume, 0.0, 1.0)); }

  std::int64_t latencyUs() const override { return waitingUs(); }

 private:
  static constexpr std::int64_t kRoomBlocks = 3;
  static constexpr std::int64_t kMostBlocks = 3;

  // Written and not yet played, as the sink counts what it processed.
  std::int64_t waitingUs() const {
    return std::max<std::int64_t>(0, format_.durationForBytes(written_) - sink_.processedUSecs());
  }

  QAudioFormat format_;
  QAudioSink sink_;
  std::int64_t blockUs_;
  qint64 written_ = 0;
  QIODevice* io_ = nullptr;
};

}  // namespace

std::unique_ptr<MonitorStream> makeQtMonitorStream(const QAudioDevice& device, const QAudioFormat& format,
                                                   std::int64_t blockUs) {
  auto stream = std::make_unique<QtMonitorStream>(device, format, blockUs);
  if (!stream->running()) return nullptr;
  return stream;
}

}  // namespace kestrum
