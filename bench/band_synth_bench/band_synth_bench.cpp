// What the band costs, on canon.gp5 (nine tracks, drums included) at 48 kHz in 256-frame blocks:
//   core_share      render time / audio time: the share of one core the band takes while playing
//   song_ms         handing a song to the band on the UI thread (made once per song; it waits
//                   for nothing else, so starting with the band adds this before the count-in)
//   band_dbfs       the band at full volume, RMS over a minute of the song (every track but the
//                   player's, the first), dB under full scale; peak_dbfs its loudest sample
//   vs_click_db     band_dbfs against the click at full volume, RMS over the 100 ms that hold it
//                   (one beat's worth of ear): 0 is as loud as the click
// BandLoudness runs with each SoundFont made for checking (TimGM6mb tuned on, the others held out)
// and on canon (tuned on) and a song held out.
// TimGM6mb, never the General MIDI font the product plays with: benchmarks keep to fonts made for
// checking.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/audio/click_sound.h"
#include "core/audio/loudness.h"

#include "core/import/imported_score.h"
#include "platform/band_player.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

Band bandOf(const char* file) {
  QProcess node;
  node.start(KESTRUM_NODE, {KESTRUM_RECORD_SCRIPT, KESTRUM_READER_FOLDER, QString(KESTRUM_GP_SAMPLES) + "/" + file});
  if (!node.waitForFinished(120000)) qFatal("node did not answer");
  const ImportedScore score = ImportedScore::fromJson(nlohmann::json::parse(node.readAllStandardOutput().toStdString()));
  const TabSong song = score.toSong(score.tracks[0], file);
  return song.band;
}

const Band& band() {
  static const Band kBand = bandOf("alphatab/guitarpro5/canon.gp5");
  return kBand;
}

void BM_BandPlays(benchmark::State& state) {
  BandPlayer player(kSoundFont, kRate);
  if (!player.waitLoaded()) {
    state.SkipWithError("no TimGM6mb SoundFont");
    return;
  }
  player.setSong(band());
  std::vector<float> mix(kBlock);
  BandCue cue;
  cue.playing = true;
  cue.bandGain = 1;
  cue.guideGain = 0.45;
  // From where every track plays, around the middle of the song.
  cue.songMs = 60000;
  double audioSeconds = 0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    player.render(mix, kRate, cue);
    cue.songMs += kBlock * 1000.0 / kRate;
    if (cue.songMs > 150000) cue.songMs = 60000;
    audioSeconds += double(kBlock) / kRate;
    benchmark::DoNotOptimize(mix.data());
  }
  state.counters["core_share"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BandPlays)->Unit(benchmark::kMicrosecond)->MinTime(5.0)->UseRealTime();

void BM_SongHandedToTheBand(benchmark::State& state) {
  BandPlayer player(kSoundFont, kRate);
  for (auto _ : state) player.setSong(band());
  state.counters["song_ms"] = benchmark::Counter(state.iterations() / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SongHandedToTheBand)->Unit(benchmark::kMillisecond)->UseRealTime();

// canon (tuned on, nine tracks), then a song held out (serenade, four tracks).
constexpr const char* kLoudnessSongs[] = {"alphatab/guitarpro5/canon.gp5", "alphatab/guitarpro7/serenade.gp"};
constexpr const char* kLoudnessFonts[] = {kSoundFont, "/usr/share/sounds/sf2/sf_GMbank.sf2",
                                           "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"};

double dbfs(double level) { return 20 * std::log10(std::max(level, 1e-9) / 32767.0); }

// The click as the mixer plays it at full volume, RMS over the 100 ms that hold it.
double clickDbfs() {
  const long length = ClickSound::length(kRate);
  double sum = 0;
  for (long i = 0; i < length; ++i) {
    const double v = ClickSound::at(i, length, ClickSound::kPlainHz, kRate) * 32767.0;
    sum += v * v;
  }
  return dbfs(std::sqrt(sum / (kRate / 10)));
}

void BM_BandLoudness(benchmark::State& state) {
  const char* font = kLoudnessFonts[state.range(0)];
  const char* file = kLoudnessSongs[state.range(1)];
  state.SetLabel(std::filesystem::path(font).filename().string() + " " + std::filesystem::path(file).filename().string());
  BandPlayer player(font, kRate);
  if (!player.waitLoaded()) {
    state.SkipWithError("SoundFont missing");
    return;
  }
  const Band song = state.range(1) == 0 ? band() : bandOf(file);
  // A minute from 0:30, or the whole of a shorter song (to its last note's end).
  double endMs = 0;
  for (std::size_t i = 0; song.tracks && i < song.tracks->size(); ++i) {
    for (const BandNote& n : (*song.tracks)[i].notes) endMs = std::max(endMs, n.timeMs + n.durationMs);
  }
  const double fromMs = endMs > 90000 ? 30000 : 0;
  const double toMs = std::min(endMs, fromMs + 60000);
  player.setSong(song);
  std::vector<float> mix(kBlock);
  double sum = 0;
  double peak = 0;
  long frames = 0;
  for (auto _ : state) {
    BandCue cue;
    cue.playing = true;
    cue.bandGain = 1;
    cue.guideGain = 0;
    for (cue.songMs = fromMs; cue.songMs < toMs; cue.songMs += kBlock * 1000.0 / kRate) {
      std::fill(mix.begin(), mix.end(), 0.0f);
      player.render(mix, kRate, cue);
      for (float v : mix) {
        sum += double(v) * v;
        peak = std::max(peak, double(std::abs(v)));
      }
      frames += kBlock;
    }
  }
  const double band = dbfs(std::sqrt(sum / double(std::max(1L, frames))));
  state.counters["band_dbfs"] = band;
  state.counters["peak_dbfs"] = dbfs(peak);
  state.counters["vs_click_db"] = band - clickDbfs();
  // The song's own level, as the product sets it from its loudness, and the same figures with it.
  const std::atomic<bool> stop = false;
  if (const std::optional<double> loudness = bandLoudnessDb(font, song, kRate, stop)) {
    const double level = bandLevelDb(*loudness, clickLoudnessDb(kRate, 32767.0));
    state.counters["level_db"] = level;
    state.counters["after_vs_click_db"] = band + level - clickDbfs();
    state.counters["after_peak_dbfs"] = dbfs(peak) + level;
  }
}
BENCHMARK(BM_BandLoudness)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
