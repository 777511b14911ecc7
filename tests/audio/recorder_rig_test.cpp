#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QThread>
#include <cstdint>
#include <vector>

#include "audio_rig.h"
#include "platform/recorder.h"
#include "platform/stopwatch.h"

namespace kestrum {
namespace {

// While the thread that made the recorder is busy, the device still delivers on time: the blocks
// held back come afterwards, each saying how long it waited, so that their arrivals fall inside the
// busy spell and nothing is lost.
TEST(RecorderRigTest, ABusyThreadDoesNotHoldTheDeviceBack) {
  if (const QString reason = rig::missingReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
  std::string cable;
  for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
    if (device.description() == "Rocksmith Guitar Adapter Mono") cable = device.id().toStdString();
  }
  constexpr int kRate = 48000;
  struct Block {
    std::int64_t arrivedUs;
    std::int64_t samples;
  };
  std::vector<Block> blocks;
  Stopwatch clock;
  std::unique_ptr<Recorder> recorder = makeQtRecorder();
  RecordConfig config;
  config.deviceId = cable;
  config.sampleRateHz = kRate;
  ASSERT_EQ(recorder->start(
                config,
                [&](const QByteArray& block, std::int64_t waitedUs) {
                  blocks.push_back({clock.elapsedUs() - waitedUs, block.size() / 2});
                },
                [](const std::string&) {}),
            std::nullopt);
  rig::spin(300);  // the stream settles
  const std::size_t before = blocks.size();
  ASSERT_GT(before, 0u);

  constexpr int kBusyMs = 300;
  const std::int64_t busyFromUs = clock.elapsedUs();
  QThread::msleep(kBusyMs);
  const std::int64_t busyToUs = clock.elapsedUs();
  rig::spin(200);
  recorder->cancel();
  const std::size_t delivered = blocks.size();
  rig::spin(100);
  EXPECT_EQ(blocks.size(), delivered) << "a block came after the stream was cancelled";

  std::int64_t samplesInside = 0;
  for (std::size_t i = before; i < blocks.size(); ++i) {
    if (blocks[i].arrivedUs > busyFromUs && blocks[i].arrivedUs <= busyToUs) samplesInside += blocks[i].samples;
  }
  // Most of the 300 ms arrived during them; a server's period or two may sit at either edge.
  EXPECT_GE(samplesInside, std::int64_t(kRate) * (kBusyMs - 100) / 1000);
  EXPECT_LE(samplesInside, std::int64_t(kRate) * (kBusyMs + 60) / 1000);
}

}  // namespace
}  // namespace kestrum
