// kestrum-band-rig [--seconds S] [--verbose]
//
// Measures the band's drum hits on the rig's Speakers monitor against the playhead (see
// tests/audio/band_rig.h) at 100 % and at 50 %. Prints one line per speed: hits found, hits expected, median
// and 90th percentile of |offset| and the median signed offset (positive: the sound came late); then, at
// 60, 100 and 200 bpm, the count-in's and metronome's clicks: "clicks: N gaps, largest error E ms" with
// the 99th percentile; --verbose prints every offset and every gap's error.
// Run it on the rig:
//   eval "$(scripts/pulse-rig start /tmp/kestrum-rig)"; build/bin/kestrum-band-rig
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "audio_rig.h"
#include "band_rig.h"
#include "host/guitar_monitor_channels.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 12;
  const QStringList args = app.arguments();
  const bool verbose = args.contains("--verbose");
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--seconds") seconds = std::max(2.0, args[i + 1].toDouble());
  }
  if (const QString reason = kestrum::rig::missingReason(); !reason.isEmpty()) {
    std::fprintf(stderr, "kestrum-band-rig: %s\n", qPrintable(reason));
    return 1;
  }
  using namespace kestrum;
  QTemporaryDir home;
  auto store = SettingsStore::openIn(home.path());
  Messenger messenger;
  NoExclusiveAudio exclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, exclusive, controls);
  GuitarEar ear(makeQtRecorder(), makeQtPlaybackEngine(), messenger);
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  if (!rig::waitFor([&] { return started; }, 5000)) {
    std::fprintf(stderr, "kestrum-band-rig: the ear did not start\n");
    return 1;
  }
  std::printf("speed hits expected median_ms p90_ms signed_ms   (latency %lld us)\n",
              static_cast<long long>(ear.outputLatencyUs()));
  int status = 0;
  for (double speed : {1.0, 0.5}) {
    const std::optional<rig::BandTiming> timing = rig::measureBandTiming(ear, *store, speed, seconds);
    if (!timing) {
      std::fprintf(stderr, "kestrum-band-rig: cannot load %s or record the speakers\n", rig::kBandRigSoundFont);
      return 1;
    }
    if (verbose) {
      for (double o : timing->offsetsMs) std::fprintf(stderr, "%.1f ", o);
      std::fprintf(stderr, "\n");
    }
    std::printf("%5.0f%% %4zu %8zu %9.1f %6.1f %10.1f\n", speed * 100, timing->offsetsMs.size(), timing->expected,
                timing->medianAbsMs(), timing->p90AbsMs(), timing->medianSignedMs());
    if (timing->offsetsMs.empty()) status = 1;
  }
  // The count-in and the metronome: every gap between two clicks against the beat.
  for (int bpm : {60, 100, 200}) {
    const std::optional<rig::ClickGaps> gaps = rig::measureClickGaps(ear, *store, bpm, seconds);
    if (!gaps) {
      std::fprintf(stderr, "kestrum-band-rig: cannot record the speakers\n");
      return 1;
    }
    if (verbose) {
      for (double e : gaps->errorsMs) std::fprintf(stderr, "%.2f ", e);
      std::fprintf(stderr, "\n");
    }
    std::printf("clicks: %zu gaps, largest error %.2f ms (p99 %.2f ms) at %d bpm; the first click %.1f ms late\n",
                gaps->errorsMs.size(), gaps->largestMs(), gaps->p99Ms(), bpm, gaps->firstLateMs);
    if (gaps->errorsMs.empty()) status = 1;
  }
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, 5000);
  return status;
}
