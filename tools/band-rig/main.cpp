// kestrum-band-rig [--seconds S] [--verbose]
//
// Plays a song whose band is one drum track (a hit every 500 ms) through the product's path (ear,
// playback engine, band, practice run advanced by a display-rate timer) at 100 % and at 50 %,
// records the rig's Speakers monitor with parec and finds the hits. Each hit is compared with the
// moment the playhead passed its note. Prints one line per speed: hits found, hits expected, median
// and 90th percentile of |offset| and the median signed offset (positive: the sound came late);
// --verbose prints every offset.
// The drums play on TimGM6mb, a font made for checking. Run it on the rig:
//   eval "$(scripts/pulse-rig start /tmp/kestrum-rig)"; build/bin/kestrum-band-rig
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/audio/backing_band.h"
#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "audio_rig.h"
#include "core/music/practice_run.h"
#include "host/guitar_monitor_channels.h"
#include "platform/band_player.h"

namespace kestrum {
namespace {

constexpr int kRate = 48000;
constexpr double kHitEveryMs = 500;
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = std::size_t(std::ceil(fraction * double(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

TabSong drumSong(double seconds) {
  std::vector<TabNote> notes;
  BandTrack drums{"Drums", 0, 9, true, 127, {}};
  for (double t = 0; t < seconds * 1000; t += kHitEveryMs) {
    notes.push_back(TabNote{int(t), 1, 0, 200, 64, {}});
    drums.notes.push_back(BandNote{t, 100, 76, 127});  // a wood block: sharp and short
  }
  TabSong song("Drums", 120, std::move(notes), Instrument::guitar);
  song = song.withCommonTimeBars();
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{drums}), std::nullopt};
  return song;
}

// parec on the Speakers monitor, with every chunk's arrival on the steady clock: the earliest
// arrival for its sample count places the recording's first sample in time.
class TimedRecording {
 public:
  bool start() {
    parec_.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] { take(); });
    parec_.start("parec", {"--device=Speakers.monitor", "--raw", "--format=float32le", "--channels=1",
                           "--rate=" + QString::number(kRate), "--latency-msec=2"});
    return parec_.waitForStarted(5000);
  }
  void stop() {
    rig::spin(300);
    parec_.terminate();
    parec_.waitForFinished(5000);
  }
  const std::vector<float>& samples() const { return samples_; }
  double originUs() const { return originUs_; }

 private:
  void take() {
    const std::int64_t now = steadyMicros();
    pending_.append(parec_.readAllStandardOutput());
    const qsizetype whole = pending_.size() / 4 * 4;
    const std::size_t at = samples_.size();
    samples_.resize(at + std::size_t(whole / 4));
    std::memcpy(samples_.data() + at, pending_.constData(), std::size_t(whole));
    pending_.remove(0, whole);
    originUs_ = std::min(originUs_, now - samples_.size() * 1e6 / kRate);
  }

  QProcess parec_;
  QByteArray pending_;
  std::vector<float> samples_;
  double originUs_ = 1e300;
};

// Starts of loud stretches after at least 200 ms of quiet.
std::vector<double> hitTimesUs(const TimedRecording& recording) {
  const std::vector<float>& x = recording.samples();
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  const float threshold = peak * 0.1f;
  std::vector<double> hits;
  std::size_t lastLoud = 0;
  bool any = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) < threshold) continue;
    if (!any || i - lastLoud > std::size_t(kRate / 5)) hits.push_back(recording.originUs() + i * 1e6 / kRate);
    lastLoud = i;
    any = true;
  }
  return hits;
}

struct Played {
  std::vector<std::pair<std::int64_t, double>> frames;  // steady µs, playhead
};

// When the playhead passed songMs, from the frames around it.
std::optional<double> passedUs(const Played& played, double songMs) {
  for (std::size_t i = 1; i < played.frames.size(); ++i) {
    const auto& [t0, p0] = played.frames[i - 1];
    const auto& [t1, p1] = played.frames[i];
    if (p0 <= songMs && songMs < p1) return t0 + (songMs - p0) / (p1 - p0) * double(t1 - t0);
  }
  return std::nullopt;
}

int measure(double speed, double seconds, bool verbose, SettingsStore& store, GuitarEar& ear) {
  BackingBand band(store, ear, std::string(kSoundFont));
  if (!band.player() || !band.player()->waitLoaded()) {
    std::fprintf(stderr, "kestrum-band-rig: cannot load %s\n", kSoundFont);
    return 1;
  }
  band.onInput(HeardInput{});
  PracticeRun run(drumSong(seconds));
  run.setSpeed(speed);
  band.setRun(&run);
  band.setOn(true);
  band.setVolume(1.0);

  TimedRecording recording;
  if (!recording.start()) return 1;
  rig::spin(500);
  Played played;
  QElapsedTimer clock;
  clock.start();
  std::int64_t last = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const std::int64_t now = clock.nsecsElapsed() / 1000;
    run.advance(std::chrono::microseconds(now - last));
    last = now;
    band.onFrame();
    played.frames.emplace_back(steadyMicros(), run.positionMs());
  });
  run.play();
  band.onFrame();
  played.frames.emplace_back(steadyMicros(), run.positionMs());
  last = clock.nsecsElapsed() / 1000;
  ticker.start(16);
  rig::waitFor([&] { return !run.playing(); }, int((seconds / speed + 10) * 1000));
  ticker.stop();
  recording.stop();
  band.setRun(nullptr);

  std::vector<double> expected;
  for (const TabNote& n : run.timeline().song().notes()) {
    if (auto at = passedUs(played, n.timeMs)) expected.push_back(*at);
  }
  const std::vector<double> hits = hitTimesUs(recording);
  std::vector<double> offsets, sizes;
  for (double e : expected) {
    auto nearest = std::min_element(hits.begin(), hits.end(),
                                    [&](double a, double b) { return std::abs(a - e) < std::abs(b - e); });
    if (nearest == hits.end() || std::abs(*nearest - e) > 150000) continue;
    offsets.push_back((*nearest - e) / 1000.0);
    sizes.push_back(std::abs(*nearest - e) / 1000.0);
  }
  if (verbose) {
    for (double o : offsets) std::fprintf(stderr, "%.1f ", o);
    std::fprintf(stderr, "\n");
  }
  std::printf("%5.0f%% %4zu %8zu %9.1f %6.1f %10.1f\n", speed * 100, offsets.size(), expected.size(),
              percentile(sizes, 0.5), percentile(sizes, 0.9), percentile(offsets, 0.5));
  return offsets.empty() ? 1 : 0;
}

}  // namespace
}  // namespace kestrum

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
  for (double speed : {1.0, 0.5}) status |= measure(speed, seconds, verbose, *store, ear);
  bool disposed = false;
  ear.dispose([&](const std::optional<std::string>&) { disposed = true; });
  rig::waitFor([&] { return disposed; }, 5000);
  return status;
}
