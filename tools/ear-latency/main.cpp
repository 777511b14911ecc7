// kestrum-ear-latency [--plucks N] [--blocks MS,MS,...]
// kestrum-ear-latency --monitor [--plucks N] [--clicks N] [--xrun-seconds S]
//
// Plays synthesised plucks into the rig's guitar cable and prints, for each recorder block size, the
// median and 90th percentile of the ages the ear reports through onPluck: the time from the pluck's
// capture position, as the ear's sample clock places it, to the report. Run it on the rig:
//   eval "$(scripts/pulse-rig start /tmp/kestrum-rig)"; build/bin/kestrum-ear-latency
//
// With --monitor, on either rig, first the shared path's monitoring: short bursts played into the
// cable, heard on the cable's and the Speakers' monitors (parec, each chunk timed as it arrives), and
// guitar to speakers is the time between them; beside it, what the ear's streams report for the same
// path (monitor_reported_ms).
//
// With --monitor, on the PipeWire rig (scripts/pipewire-rig), the shared path and the guitar monitor
// at quanta 256 and 128 side by side in one run: a burst played into the cable on a native stream to
// the ear's first loud block (click to block), the plucks' ages, the same burst to the Speakers'
// monitor (guitar to speakers), and for --xrun-seconds a sine through the monitor at 256 and 128 whose
// breaks show every lost or repeated piece of a cycle (xruns as the ear meets them). Here the plucks
// are played from the graph's own thread, as a cable would deliver them.
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "audio_rig.h"
#include "host/guitar_monitor_channels.h"
#include "support/pluck_synth.h"
#ifdef KESTRUM_PIPEWIRE
#include "graph_probe.h"
#include "host/pipewire_audio.h"
#endif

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
  ear.onPluck = [&](const Pluck&, double ageMs) { ages.push_back(ageMs); };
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

// How long a 1 kHz sine at kRate was heard, from its first loud sample to its last, and how often it
// does not go on as it must: every lost or repeated piece of a cycle breaks it.
std::pair<double, int> sineBreaks(const std::vector<float>& heard) {
  auto loud = [](float x) { return std::abs(x) > 0.01f; };
  const auto first = std::size_t(std::find_if(heard.begin(), heard.end(), loud) - heard.begin());
  const auto last = std::size_t(heard.rend() - std::find_if(heard.rbegin(), heard.rend(), loud));
  if (first + 3 >= last) return {0.0, 0};
  // A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]; 16-bit samples miss it by far less than 0.01.
  const double c = 2 * std::cos(2 * std::numbers::pi * 1000 / kRate);
  int jumps = 0;
  for (std::size_t n = first + 3; n < last; ++n) {
    if (std::abs(heard[n] - (c * heard[n - 1] - heard[n - 2])) > 0.01 &&
        std::abs(heard[n - 1] - (c * heard[n - 2] - heard[n - 3])) <= 0.01) {
      ++jumps;
    }
  }
  return {double(last - first) / kRate, jumps};
}

// The shared path's monitoring on either rig, measured with the sound server's own tools.
int measureSharedMonitor(int clicks, int xrunSeconds) {
  Messenger messenger;
  NoExclusiveAudio exclusive;
  MonitorControls controls;
  GuitarMonitorChannels channels(messenger, exclusive, controls);
  GuitarEar ear(makeQtRecorder(10), makeQtPlaybackEngine(), messenger);
  ear.setInstrument(Instrument::guitar);
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  if (!rig::waitFor([&] { return started; }, 5000)) return 1;
  ear.setSpeakerOn(true);
  ear.setVolume(1.0);
  rig::spin(500);

  // 10 ms of 1 kHz every 400 ms.
  std::vector<double> bursts(std::size_t(kRate) * std::size_t(1 + clicks) * 2 / 5, 0.0);
  for (int c = 0; c < clicks; ++c) {
    const std::size_t at = std::size_t(kRate) / 5 + std::size_t(c) * std::size_t(kRate) * 2 / 5;
    for (std::size_t i = 0; i < std::size_t(kRate / 100); ++i) {
      bursts[at + i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate);
    }
  }
  rig::TimedRecording cable(QStringLiteral("guitar.monitor"));
  rig::TimedRecording speakers;
  std::vector<double> reportedMs;
  if (!cable.start() || !speakers.start()) return 1;
  rig::spin(300);
  rig::CablePlayer player;
  if (!player.play(bursts, kRate)) return 1;
  rig::waitFor([&] {
    if (const auto ms = ear.monitorLatencyMs()) reportedMs.push_back(*ms);
    return false;
  }, int(1000.0 * double(bursts.size()) / kRate) + 500);
  player.finish(5000);
  cable.stop();
  speakers.stop();
  std::optional<std::pair<double, int>> sine;
  if (xrunSeconds > 0) {
    std::vector<double> tone(std::size_t(xrunSeconds) * kRate);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate);
    rig::TimedRecording heard;
    rig::CablePlayer sinePlayer;
    if (!heard.start() || !sinePlayer.play(tone, kRate) || !sinePlayer.finish(xrunSeconds * 1000 + 5000)) return 1;
    heard.stop();
    sine = sineBreaks(heard.samples());
  }
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, 5000);

  std::vector<double> delays;
  const std::vector<double> heard = speakers.hitTimesUs();
  for (double playedUs : cable.hitTimesUs()) {
    const auto next = std::find_if(heard.begin(), heard.end(), [&](double h) { return h >= playedUs; });
    if (next != heard.end() && *next - playedUs < 300'000) delays.push_back((*next - playedUs) / 1000);
  }
  if (delays.empty()) {
    std::fprintf(stderr, "kestrum-ear-latency: no burst reached the speakers\n");
    return 1;
  }
  std::printf("%-20s %6s %17s %10s %19s\n", "path", "bursts", "guitar_speaker_ms", "p90_ms", "monitor_reported_ms");
  std::printf("%-20s %6zu %17.1f %10.1f %19s\n", "shared (Qt, 10 ms)", delays.size(), percentile(delays, 0.5),
              percentile(delays, 0.9), reportedMs.empty() ? "-" : std::to_string(int(std::lround(percentile(reportedMs, 0.5)))).c_str());
  if (sine) {
    std::printf("shared monitor, %d s of sine: %.3f s heard, %d breaks\n", xrunSeconds, sine->first, sine->second);
  }
  return 0;
}

#ifdef KESTRUM_PIPEWIRE
struct PathFigures {
  std::vector<double> clickToBlockMs;
  std::vector<double> guitarToSpeakersMs;
  std::vector<double> ages;
};

double msBetween(std::int64_t fromNs, std::int64_t toNs) { return double(toNs - fromNs) / 1e6; }

// One path on the PipeWire rig: the shared path (Qt's recorder with 10 ms blocks and the mixer's
// monitoring) or the guitar monitor, with the graph at the quantum.
std::optional<PathFigures> measurePath(bool monitor, int quantum, const std::vector<double>& train, int clicks) {
  GraphProbe probe(quantum);
  if (!probe.running()) return std::nullopt;
  Messenger messenger;
  MonitorControls controls;
  MonitorHeart heart(controls);
  std::unique_ptr<MonitorAudio> exclusive;
  if (monitor) exclusive = std::make_unique<PipeWireAudio>(heart, quantum);
  else exclusive = std::make_unique<NoExclusiveAudio>();
  GuitarMonitorChannels channels(messenger, *exclusive, controls);
  channels.deliverFrom(heart);
  GuitarEar ear(makeQtRecorder(10), makeQtPlaybackEngine(), messenger);
  ear.setInstrument(Instrument::guitar);
  PathFigures figures;
  std::optional<HeardInput> input;
  std::optional<std::int64_t> loudBlockNs;
  ear.onReady = [&](const HeardInput& heard) { input = heard; };
  ear.onLevel = [&](double level) {
    if (level > 0.02 && !loudBlockNs) loudBlockNs = monotonicNs();
  };
  ear.onPluck = [&](const Pluck&, double ageMs) { figures.ages.push_back(ageMs); };
  bool started = false;
  ear.start([&](const std::optional<std::string>& error) { started = !error; });
  if (!rig::waitFor([&] { return started; }, 5000) || !input || input->exclusive != monitor) return std::nullopt;
  rig::spin(500);

  for (int i = 0; i < clicks; ++i) {
    loudBlockNs.reset();
    probe.fire();
    rig::waitFor([&] { return loudBlockNs && probe.heardOnSpeakersNs(); }, 1000);
    if (const auto fired = probe.firedNs()) {
      if (loudBlockNs) figures.clickToBlockMs.push_back(msBetween(*fired, *loudBlockNs));
      if (const auto heard = probe.heardOnSpeakersNs()) figures.guitarToSpeakersMs.push_back(msBetween(*fired, *heard));
    }
    rig::spin(300);
  }
  probe.play(std::vector<float>(train.begin(), train.end()));
  if (!rig::waitFor([&] { return probe.done(); }, int(1000.0 * train.size() / kRate) + 5000)) return std::nullopt;
  rig::spin(300);
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, 5000);
  return figures;
}

struct Continuity {
  double seconds = 0;  // from the first loud sample to the last, as the monitor's blocks carried it
  int jumps = 0;       // places where the sine does not go on as it must
  std::size_t dropped = 0;  // blocks the monitor's queue dropped because this thread fell behind
};

// A 1 kHz sine played into the cable from the graph's thread for that long, captured by the monitor
// at the quantum and read from its blocks: every lost or repeated piece of a cycle breaks the sine.
std::optional<Continuity> continuity(int quantum, int seconds) {
  GraphProbe probe(quantum);
  MonitorControls controls;
  MonitorHeart heart(controls);
  PipeWireAudio audio(heart, quantum);
  if (!probe.running() || !audio.start().ok) return std::nullopt;
  std::vector<float> sine(std::size_t(seconds) * kRate);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate));
  std::vector<float> heard;
  heard.reserve(sine.size() + kRate);
  auto drain = [&] {
    heart.drain([&](const std::uint8_t* block, std::size_t bytes) {
      for (std::size_t i = 0; i + 1 < bytes; i += 2) heard.push_back(float(std::int16_t(block[i] | (block[i + 1] << 8))) / 32767);
    });
  };
  probe.play(std::move(sine));
  Stopwatch clock;
  while (!probe.done() && clock.elapsedMs() < seconds * 1000.0 + 5000) {
    drain();
    QThread::msleep(2);
  }
  QThread::msleep(100);
  drain();
  Continuity result;
  result.dropped = heart.droppedBlocks();
  audio.stop();
  const auto [heardSeconds, breaks] = sineBreaks(heard);
  result.seconds = heardSeconds;
  result.jumps = breaks;
  return result;
}

std::string medianText(const std::vector<double>& values) {
  char text[32];
  if (values.empty()) return "-";
  std::snprintf(text, sizeof text, "%.1f", percentile(values, 0.5));
  return text;
}

int measureMonitor(int plucks, int clicks, int xrunSeconds) {
  const std::vector<double> train = pluckTrain(plucks);
  struct Row {
    const char* label;
    bool monitor;
    int quantum;
  };
  const Row rows[] = {{"shared (Qt, 10 ms)", false, 256}, {"monitor", true, 256}, {"monitor", true, 128}};
  std::printf("%-20s %7s %6s %14s %13s %10s %17s\n", "path", "quantum", "plucks", "click_block_ms", "pluck_age_ms",
              "age_p90_ms", "guitar_speaker_ms");
  for (const Row& row : rows) {
    const auto figures = measurePath(row.monitor, row.quantum, train, clicks);
    if (!figures || figures->ages.empty()) {
      std::fprintf(stderr, "kestrum-ear-latency: %s at %d did not run\n", row.label, row.quantum);
      return 1;
    }
    std::printf("%-20s %7d %6zu %14s %13s %10.1f %17s\n", row.label, row.quantum, figures->ages.size(),
                medianText(figures->clickToBlockMs).c_str(), medianText(figures->ages).c_str(),
                percentile(figures->ages, 0.9), medianText(figures->guitarToSpeakersMs).c_str());
    std::fflush(stdout);
  }
  if (xrunSeconds > 0) {
    for (int quantum : {256, 128}) {
      const auto held = continuity(quantum, xrunSeconds);
      if (!held) return 1;
      std::printf("monitor at quantum %d, %d s of sine: %.3f s heard, %d breaks, %zu blocks dropped by the queue\n",
                  quantum, xrunSeconds, held->seconds, held->jumps, held->dropped);
      std::fflush(stdout);
    }
  }
  return 0;
}
#endif

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int plucks = 40;
  int clicks = 30;
  int xrunSeconds = 60;
  bool monitor = false;
  QList<int> blocks = {10, 50};
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--monitor") {
      monitor = true;
      continue;
    }
    if (i + 1 >= args.size()) break;
    const QString value = args[++i];
    if (args[i - 1] == "--clicks") clicks = std::max(1, value.toInt());
    if (args[i - 1] == "--xrun-seconds") xrunSeconds = std::max(0, value.toInt());
    if (args[i - 1] == "--plucks") plucks = std::max(1, value.toInt());
    if (args[i - 1] == "--blocks") {
      blocks.clear();
      for (const QString& ms : value.split(',')) blocks.append(std::max(1, ms.toInt()));
    }
  }
  if (const QString reason = kestrum::rig::missingReason(); !reason.isEmpty()) {
    std::fprintf(stderr, "kestrum-ear-latency: %s\n", qPrintable(reason));
    return 1;
  }
  // On the PipeWire rig the graph's own probe follows, for the shared path and the monitor's.
  if (monitor) {
    const int shared = kestrum::measureSharedMonitor(clicks, xrunSeconds);
    if (shared != 0 || !kestrum::rig::onPipeWire()) return shared;
  }
#ifdef KESTRUM_PIPEWIRE
  if (monitor) return kestrum::measureMonitor(plucks, clicks, xrunSeconds);
#else
  if (monitor) {
    std::fprintf(stderr, "kestrum-ear-latency: built without PipeWire\n");
    return 1;
  }
#endif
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
