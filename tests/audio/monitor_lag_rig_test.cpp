#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/widgets/practice/input_bar.h"
#include "audio_rig.h"
#include "host/guitar_monitor_channels.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr int kWait = 5000;  // ms: a deadline for the audio server, never a measured figure

// The real engine, but with no monitoring stream of its own to offer: the guitar waits behind the
// mix's buffer, as on an output that has no short stream.
class BufferedOnly final : public PlaybackEngine {
 public:
  bool init(const std::optional<std::string>& device, int rate) override { return real_->init(device, rate); }
  void deinit() override { real_->deinit(); }
  bool isInitialised() const override { return real_->isInitialised(); }
  void setOnLost(std::function<void()> onLost) override { real_->setOnLost(std::move(onLost)); }
  std::vector<PlaybackDevice> playbackDevices() override { return real_->playbackDevices(); }
  std::optional<SoundId> createBufferStream(int rate, int capacity) override {
    return real_->createBufferStream(rate, capacity);
  }
  bool appendToStream(SoundId stream, const QByteArray& pcm) override { return real_->appendToStream(stream, pcm); }
  bool resetStream(SoundId stream) override { return real_->resetStream(stream); }
  std::optional<std::int64_t> bufferedSize(SoundId stream) const override { return real_->bufferedSize(stream); }
  std::optional<SoundId> loadWav(const std::string& name, const QByteArray& wav) override {
    return real_->loadWav(name, wav);
  }
  std::optional<VoiceHandle> play(SoundId sound, double volume) override { return real_->play(sound, volume); }
  bool setVolume(VoiceHandle voice, double volume) override { return real_->setVolume(voice, volume); }
  std::int64_t outputLatencyUs() const override { return real_->outputLatencyUs(); }

 private:
  std::unique_ptr<PlaybackEngine> real_ = makeQtPlaybackEngine();
};

struct Monitored {
  std::optional<double> lagMs;
  QString warning;
};

// The cable on the shared path with the speaker on, a tone played through it, and what the input bar
// then says about the lag the ear reports.
std::optional<Monitored> monitorThrough(std::unique_ptr<PlaybackEngine> engine) {
  Messenger messenger;
  NoExclusiveAudio exclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, exclusive, controls);
  GuitarEar ear(makeQtRecorder(), std::move(engine), messenger);
  std::optional<HeardInput> input;
  ear.onReady = [&](const HeardInput& heard) { input = heard; };
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  if (!rig::waitFor([&] { return started; }, kWait) || !input) return std::nullopt;
  ear.setSpeakerOn(true);
  std::vector<double> tone(kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3 * std::sin(2 * std::numbers::pi * 220 * double(i) / kRate);
  rig::CablePlayer player;
  if (!player.play(tone, kRate)) return std::nullopt;
  rig::spin(700);  // the output has played long enough to report
  Monitored out;
  out.lagMs = ear.monitorLatencyMs();
  player.finish(kWait);
  InputBarState state;
  state.input = input;
  state.speakerOn = ear.speakerOn();
  state.monitorLagMs = out.lagMs;
  out.warning = monitorLagText(state);
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, kWait);
  return out;
}

TEST(MonitorLagRigTest, TheInputBarWarnsOfTheLagTheStreamsReport) {
  if (const QString reason = rig::missingReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
  // Behind the mix's buffer the guitar comes too late to play against, and the bar says by how much.
  const auto buffered = monitorThrough(std::make_unique<BufferedOnly>());
  ASSERT_TRUE(buffered);
  ASSERT_TRUE(buffered->lagMs);
  EXPECT_GT(*buffered->lagMs, 25);
  EXPECT_TRUE(buffered->warning.startsWith(
      QStringLiteral("Monitoring lags %1 ms on this output.").arg(std::lround(*buffered->lagMs))))
      << buffered->warning.toStdString();

  // On its own short stream the lag is reported too, and the warning follows it.
  const auto own = monitorThrough(makeQtPlaybackEngine());
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->lagMs);
  EXPECT_EQ(own->warning.isEmpty(), *own->lagMs <= 25);
  EXPECT_LT(*own->lagMs, *buffered->lagMs);
}

}  // namespace
}  // namespace kestrum
