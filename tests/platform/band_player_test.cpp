#include "platform/band_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "core/audio/pitch.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";  // made for checking

// The pitch of what the player rendered between two song times, from its period.
double hertzBetween(const std::vector<double>& samples, double fromMs, double toMs) {
  const auto start = int(fromMs * kRate / 1000);
  const auto window = int((toMs - fromMs) * kRate / 1000);
  const std::optional<double> period = periodIn(samples, window, 2000, 20, start);
  return period ? kRate / *period : 0;
}

TEST(BandPlayer, PlaysABendAtTheBentPitch) {
  if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << "no TimGM6mb SoundFont (scripts/setup)";
  BandPlayer player(kSoundFont, kRate);
  ASSERT_TRUE(player.waitLoaded());
  // A square lead on A4; from 500 ms a full tone up, 1024 steps above rest on a 16-semitone wheel.
  BandTrack lead{"Lead", 80, 0, false, 127, {{0, 1000, 69, 100}}, 16, {{500, 9216}}};
  player.setSong(Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{lead}), std::nullopt});
  BandCue cue;
  cue.playing = true;
  std::vector<double> samples;
  std::vector<float> block(kBlock);
  while (cue.songMs < 1000) {
    std::fill(block.begin(), block.end(), 0.0f);
    player.render(block, kRate, cue);
    samples.insert(samples.end(), block.begin(), block.end());
    cue.songMs += kBlock * 1000.0 / kRate;
  }
  EXPECT_NEAR(hertzBetween(samples, 200, 300), hertzOfMidi(69), 3);
  EXPECT_NEAR(hertzBetween(samples, 700, 800), hertzOfMidi(71), 3);
}

}  // namespace
}  // namespace kestrum
