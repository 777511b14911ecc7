// kestrum-ear-latency [--plucks N] [--blocks MS,MS,...]
//
// Plays synthesised plucks into the rig's guitar cable and prints, for each recorder block size, the
// median and 90th percentile of the ages the ear reports through onPluck: the time from the pluck's
// capture position, as the ear's sample clock places it, to the report. Run it on the rig:
//   eval "$(scripts/pulse-rig start /tmp/kestrum-rig)"; build/bin/kestrum-ear-latency
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "audio_rig.h"
#include "host/guitar_monitor_channels.h"
#include "support/pluck_synth.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = std::size_t(std::ceil(fraction * double(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<double> pluckTrain(int count) {
  const int notes[] = {40, 45, 50, 55, 59, 64, 67, 72};
  std::vector<StringPluck> plucks;
  for (int i = 0; i < count; ++i) {
    StringPluck pluck;
    pluck.onsetSeconds = 0.3 + 0.45 * i;
    pluck.midi = notes[i % 8];
    pluck.ringSeconds = 0.35;
    plucks.push_back(pluck);
  }
  SynthSettings settings;
  settings.sampleRate = kRate;
  settings.seconds = 0.3 + 0.45 * count + 0.5;
  return renderPlucks(plucks, settings);
}

// The ages of every pluck heard from one pass of the train, with the recorder asking for blockMs.
std::optional<std::vector<double>> agesWithBlocks(int blockMs, const std::vector<double>& train) {
  Messenger messenger;
  NoExclusiveAudio exclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, exclusive, controls);
  GuitarEar ear(makeQtRecorder(blockMs), makeQtPlaybackEngine(), messenger);
  ear.setInstrument(Instrument::guitar);
  std::vector<double> ages;
  ear.onPluck = [&](std::optional<int>, double ageMs) { ages.push_back(ageMs); };
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  if (!rig::waitFor([&] { return started; }, 5000)) return std::nullopt;
  rig::spin(300);
  rig::CablePlayer player;
  if (!player.play(train, kRate) || !player.finish(int(1000.0 * train.size() / kRate) + 5000)) return std::nullopt;
  rig::spin(300);
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, 5000);
  return ages;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int plucks = 40;
  QList<int> blocks = {10, 50};
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--plucks") plucks = std::max(1, args[i + 1].toInt());
    if (args[i] == "--blocks") {
      blocks.clear();
      for (const QString& ms : args[i + 1].split(',')) blocks.append(std::max(1, ms.toInt()));
    }
  }
  if (const QString reason = kestrum::rig::missingReason(); !reason.isEmpty()) {
    std::fprintf(stderr, "kestrum-ear-latency: %s\n", qPrintable(reason));
    return 1;
  }
  const std::vector<double> train = kestrum::pluckTrain(plucks);
  std::printf("block_ms plucks median_ms p90_ms\n");
  for (int blockMs : blocks) {
    const auto ages = kestrum::agesWithBlocks(blockMs, train);
    if (!ages || ages->empty()) {
      std::fprintf(stderr, "kestrum-ear-latency: nothing heard with %d ms blocks\n", blockMs);
      return 1;
    }
    std::printf("%8d %6zu %9.1f %6.1f\n", blockMs, ages->size(), kestrum::percentile(*ages, 0.5),
                kestrum::percentile(*ages, 0.9));
  }
  return 0;
}
