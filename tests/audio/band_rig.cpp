#include "band_rig.h"

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/audio/backing_band.h"
#include "app/audio/guitar_ear.h"
#include "app/data/settings_store.h"
#include "audio_rig.h"
#include "core/music/practice_run.h"
#include "platform/band_player.h"

namespace kestrum::rig {

namespace {

constexpr int kRate = 48000;
constexpr double kHitEveryMs = 500;
constexpr double kFarthestUs = 150000;  // a hit farther from its note than this is not its hit

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = std::size_t(std::ceil(fraction * double(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<double> sizesOf(std::vector<double> offsets) {
  for (double& o : offsets) o = std::abs(o);
  return offsets;
}

TabSong drumSong(double seconds) {
  std::vector<TabNote> notes;
  BandTrack drums{"Drums", 0, 9, true, 127, {}, 2, {}};
  for (double t = 0; t < seconds * 1000; t += kHitEveryMs) {
    notes.push_back(TabNote{int(t), 1, 0, 200, 64, {}});
    drums.notes.push_back(BandNote{t, 100, 76, 127});  // a wood block: sharp and short
  }
  TabSong song("Drums", 120, std::move(notes), Instrument::guitar);
  song = song.withCommonTimeBars();
  song.band = Band{std::make_shared<const std::vector<BandTrack>>(std::vector<BandTrack>{drums}), std::nullopt};
  return song;
}

// The playhead on the steady clock, one point per frame.
using Played = std::vector<std::pair<std::int64_t, double>>;

// When the playhead passed songMs, from the frames around it.
std::optional<double> passedUs(const Played& played, double songMs) {
  for (std::size_t i = 1; i < played.size(); ++i) {
    const auto& [t0, p0] = played[i - 1];
    const auto& [t1, p1] = played[i];
    if (p0 <= songMs && songMs < p1) return double(t0) + (songMs - p0) / (p1 - p0) * double(t1 - t0);
  }
  return std::nullopt;
}

// Runs a practice run to its end with a display-rate frame timer, as the practice screen does, and gives
// the playhead's place at each frame.
Played playThrough(PracticeRun& run, BackingBand& band, double seconds) {
  Played played;
  // One reading of the clock per frame places the playhead and advances it alike.
  std::int64_t last = steadyMicros();
  const auto frame = [&] {
    const std::int64_t now = steadyMicros();
    run.advance(std::chrono::microseconds(now - last));
    last = now;
    played.emplace_back(now, run.positionMs());
    band.onFrame();
  };
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, frame);
  run.play();
  frame();
  ticker.start(16);
  waitFor([&] { return !run.playing(); }, int((seconds / run.speed() + 10) * 1000));
  ticker.stop();
  return played;
}

}  // namespace

double BandTiming::medianAbsMs() const { return percentile(sizesOf(offsetsMs), 0.5); }
double BandTiming::p90AbsMs() const { return percentile(sizesOf(offsetsMs), 0.9); }
double BandTiming::medianSignedMs() const { return percentile(offsetsMs, 0.5); }

std::optional<BandTiming> measureBandTiming(GuitarEar& ear, SettingsStore& store, double speed, double seconds) {
  BackingBand band(store, ear, std::string(kBandRigSoundFont));
  if (!band.player() || !band.player()->waitLoaded()) return std::nullopt;
  band.onInput(HeardInput{});
  PracticeRun run(drumSong(seconds));
  run.setSpeed(speed);
  band.setRun(&run);
  band.setOn(true);
  band.setVolume(1.0);

  TimedRecording recording;
  if (!recording.start()) return std::nullopt;
  spin(500);
  const Played played = playThrough(run, band, seconds);
  recording.stop();
  band.setRun(nullptr);

  BandTiming timing;
  const std::vector<double> hits = recording.hitTimesUs();
  for (const TabNote& n : run.timeline().song().notes()) {
    const std::optional<double> expected = passedUs(played, n.timeMs);
    if (!expected) continue;
    ++timing.expected;
    const auto nearest = std::min_element(hits.begin(), hits.end(), [&](double a, double b) {
      return std::abs(a - *expected) < std::abs(b - *expected);
    });
    if (nearest != hits.end() && std::abs(*nearest - *expected) <= kFarthestUs)
      timing.offsetsMs.push_back((*nearest - *expected) / 1000.0);
  }
  return timing;
}

double ClickGaps::largestMs() const { return percentile(sizesOf(errorsMs), 1.0); }
double ClickGaps::p99Ms() const { return percentile(sizesOf(errorsMs), 0.99); }

std::optional<ClickGaps> measureClickGaps(GuitarEar& ear, SettingsStore& store, int bpm, double seconds) {
  BackingBand band(store, ear, std::nullopt);
  band.onInput(HeardInput{});
  band.setMetronome(true);
  const double beatMs = 60000.0 / bpm;
  std::vector<TabNote> notes;
  for (double t = 0; t < seconds * 1000; t += beatMs) notes.push_back(TabNote{int(t), 1, 0, 100, 64, {}});
  PracticeRun run(TabSong("Clicks", bpm, std::move(notes), Instrument::guitar).withCommonTimeBars());
  band.setRun(&run);

  TimedRecording recording;
  if (!recording.start()) return std::nullopt;
  spin(500);
  playThrough(run, band, seconds);
  recording.stop();
  band.setRun(nullptr);

  ClickGaps gaps;
  const std::vector<double> clicks = recording.hitTimesUs();
  gaps.clicks = clicks.size();
  if (clicks.size() < 2) return gaps;
  // The first click is asked for at the press, when the output already holds its buffer: it is heard
  // that much late, and only the gaps after it can keep the beat.
  gaps.firstLateMs = beatMs - (clicks[1] - clicks[0]) / 1000.0;
  for (std::size_t i = 2; i < clicks.size(); ++i) gaps.errorsMs.push_back((clicks[i] - clicks[i - 1]) / 1000.0 - beatMs);
  return gaps;
}

}  // namespace kestrum::rig
