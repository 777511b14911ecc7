// What the band costs, on canon.gp5 (nine tracks, drums included) at 48 kHz in 256-frame blocks:
//   core_share      render time / audio time: the share of one core the band takes while playing
//   song_ms         handing a song to the band on the UI thread (made once per song; it waits
//                   for nothing else, so starting with the band adds this before the count-in)
// TimGM6mb, never the General MIDI font the product plays with: benchmarks keep to fonts made for
// checking.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/import/imported_score.h"
#include "platform/band_player.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

Band canonBand() {
  QProcess node;
  node.start(KESTRUM_NODE, {KESTRUM_RECORD_SCRIPT, KESTRUM_READER_FOLDER,
                            QString(KESTRUM_GP_SAMPLES) + "/alphatab/guitarpro5/canon.gp5"});
  if (!node.waitForFinished(120000)) qFatal("node did not answer");
  const ImportedScore score = ImportedScore::fromJson(nlohmann::json::parse(node.readAllStandardOutput().toStdString()));
  const TabSong song = score.toSong(score.tracks[0], "canon");
  return song.band;
}

const Band& band() {
  static const Band kBand = canonBand();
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

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
