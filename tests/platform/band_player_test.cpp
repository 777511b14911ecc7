#include "platform/band_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "core/audio/click_sound.h"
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

// Two bars of a small band at 120 bpm: drums on eighths, a bass line and a chord pad.
Band smallBand() {
  BandTrack drums{"Drums", 0, 9, true, 100, {}, 2, {}};
  BandTrack bass{"Bass", 33, 1, false, 100, {}, 2, {}};
  BandTrack pad{"Keys", 0, 2, false, 100, {}, 2, {}};
  for (int i = 0; i < 16; ++i) {
    drums.notes.push_back({i * 250.0, 100, 42, 90});
    if (i % 4 == 0) drums.notes.push_back({i * 250.0, 100, 36, 110});
    if (i % 4 == 2) drums.notes.push_back({i * 250.0, 100, 38, 105});
    bass.notes.push_back({i * 250.0, 240, i % 8 < 4 ? 40 : 43, 96});
  }
  for (int key : {52, 56, 59}) pad.notes.push_back({0, 4000, key, 80});
  return Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{drums, bass, pad}), std::nullopt};
}

// What the player renders of the band over its four seconds with these gains.
std::vector<float> renderBand(const Band& band, const TrackGains& gains, double bandGain = 1) {
  BandPlayer player(kSoundFont, kRate);
  EXPECT_TRUE(player.waitLoaded());
  player.setSong(band);
  BandCue cue;
  cue.playing = true;
  cue.bandGain = bandGain;
  cue.trackGains = gains;
  std::vector<float> samples;
  std::vector<float> block(kBlock);
  for (; cue.songMs < 4000; cue.songMs += kBlock * 1000.0 / kRate) {
    std::fill(block.begin(), block.end(), 0.0f);
    player.render(block, kRate, cue);
    samples.insert(samples.end(), block.begin(), block.end());
  }
  return samples;
}

double dbOf(const std::vector<float>& samples) {
  double sum = 0;
  for (float v : samples) sum += double(v) * v;
  return 10 * std::log10(std::max(sum / double(samples.size()), 1e-12) / (32767.0 * 32767.0));
}

double dbOfDifference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return dbOf(d);
}

TrackGains only(std::vector<std::pair<int, float>> set) {
  TrackGains gains{};
  for (auto [track, gain] : set) gains[std::size_t(track)] = gain;
  return gains;
}

TEST(BandPlayer, MuteSoloAndFadersOfARealRender) {
  if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << "no TimGM6mb SoundFont (scripts/setup)";
  const Band band = smallBand();
  const std::vector<float> all = renderBand(band, fullTrackGains());
  const std::vector<float> bassAlone = renderBand(band, only({{1, 1}}));
  const std::vector<float> withoutBass = renderBand(band, only({{0, 1}, {2, 1}}));

  // Muted or off, nothing at all is heard.
  EXPECT_LT(dbOf(renderBand(band, TrackGains{})), -120);
  EXPECT_LT(dbOf(renderBand(band, fullTrackGains(), 0)), -120);
  // A solo leaves only its track, as it sounds alone; a mute takes just that track out.
  std::vector<TrackMix> solo(3);
  solo[1].solo = true;
  EXPECT_LT(dbOfDifference(renderBand(band, trackGainsOf(band, solo)), bassAlone), dbOf(bassAlone) - 60);
  std::vector<TrackMix> mute(3);
  mute[1].muted = true;
  EXPECT_LT(dbOfDifference(renderBand(band, trackGainsOf(band, mute)), withoutBass), dbOf(withoutBass) - 60);
  EXPECT_GT(dbOf(all), dbOf(withoutBass) + 0.5);

  // A fader half way is 12 dB down, a quarter 24 dB; the band's own volume multiplies in.
  EXPECT_NEAR(dbOf(renderBand(band, only({{1, 0.5f}}))) - dbOf(bassAlone), -12, 0.5);
  EXPECT_NEAR(dbOf(renderBand(band, only({{1, 0.5f}}), 0.5)) - dbOf(bassAlone), -24, 0.5);

  // The band at full volume is heard beside the click (RMS over the 100 ms that hold it): a whole
  // arrangement as loud as it, these three quiet players a few dB under it, never far under or over.
  const long length = ClickSound::length(kRate);
  std::vector<float> click(kRate / 10);
  for (long i = 0; i < length; ++i) click[std::size_t(i)] = float(ClickSound::at(i, length, ClickSound::kPlainHz, kRate) * 32767);
  EXPECT_GT(dbOf(all) - dbOf(click), -10);
  EXPECT_LT(dbOf(all) - dbOf(click), 2);
}

}  // namespace
}  // namespace kestrum
