#include "band_rig.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <optional>

#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "audio_rig.h"
#include "host/guitar_monitor_channels.h"

namespace kestrum {
namespace {

constexpr double kSongSeconds = 12;  // 24 hits at each speed

bool onTime(const rig::BandTiming& timing) {
  return timing.offsetsMs.size() * 8 >= timing.expected * 7 && timing.medianAbsMs() <= 10 && timing.p90AbsMs() <= 20;
}

class BandRigTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    if (const QString reason = rig::missingReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    if (!std::filesystem::exists(rig::kBandRigSoundFont)) GTEST_SKIP() << "no TimGM6mb SoundFont (scripts/setup)";
    ASSERT_TRUE(step([this](GuitarEar::Done done) { ear.start(std::move(done)); }));
  }
  void TearDown() override {
    step([this](GuitarEar::Done done) { ear.dispose(std::move(done)); });
  }

  // Runs an asynchronous step of the ear to its end; true when it ended without an error.
  bool step(const std::function<void(GuitarEar::Done)>& run) {
    std::optional<std::optional<std::string>> result;
    run([&](const std::optional<std::string>& error) { result = error; });
    return rig::waitFor([&] { return result.has_value(); }, 5000) && !*result;
  }

  QTemporaryDir home;
  std::unique_ptr<SettingsStore> store = SettingsStore::openIn(home.path());
  Messenger messenger;
  NoExclusiveAudio exclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels{messenger, exclusive, controls};
  GuitarEar ear{makeQtRecorder(), makeQtPlaybackEngine(), messenger};
};

// A machine loaded by others can starve the output into underruns, which make a hit or two late or
// lost, or stall Qt's PulseAudio sink for good; a second take on a reopened output tells that from a
// fault, which shows in both.
TEST_P(BandRigTest, DrumHitsLeaveTheSpeakersUnderThePlayhead) {
  std::optional<rig::BandTiming> timing;
  for (int take = 1; take <= 2; ++take) {
    if (take > 1) {
      ASSERT_TRUE(step([this](GuitarEar::Done done) { ear.restart(std::move(done)); }));
    }
    timing = rig::measureBandTiming(ear, *store, GetParam(), kSongSeconds);
    ASSERT_TRUE(timing) << "the SoundFont did not load or the speakers could not be recorded";
    std::printf("take %d: %zu of %zu hits, median %.1f ms, p90 %.1f ms, median signed %.1f ms\n", take,
                timing->offsetsMs.size(), timing->expected, timing->medianAbsMs(), timing->p90AbsMs(),
                timing->medianSignedMs());
    if (onTime(*timing)) break;
  }
  ASSERT_GE(timing->expected, 23u);
  EXPECT_GE(timing->offsetsMs.size() * 8, timing->expected * 7) << "hits found: " << timing->offsetsMs.size();
  EXPECT_LE(timing->medianAbsMs(), 10.0);
  EXPECT_LE(timing->p90AbsMs(), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, BandRigTest, ::testing::Values(1.0, 0.5),
                         [](const auto& info) { return info.param == 1.0 ? "Full" : "Half"; });

}  // namespace
}  // namespace kestrum
