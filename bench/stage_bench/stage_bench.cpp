// Paint time of one stage frame: the note layer (board copy plus notes, as the stage view paints
// it every display frame) on the GUI thread and on a pool thread, and the board layer.
// Each benchmark reports the median frame in ms; run offscreen: QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "app/widgets/stage/board_painter.h"
#include "app/widgets/stage/play_through.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_painter.h"
#include "app/widgets/stage/stage_view.h"
#include "core/data/demo_song.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"
#include "technique_song.h"

using namespace kestrum;

namespace {

constexpr int kBpm = 140;

// Sixteenth notes at 140 bpm with a barred chord on every beat, every note fingered or open.
TabSong denseSong() {
  constexpr int kBars = 24;
  const double sixteenth = 60000.0 / kBpm / 4;
  const int open[] = {64, 59, 55, 50, 45, 40};
  std::vector<TabNote> notes;
  for (int i = 0; i < kBars * 16; ++i) {
    const int t = static_cast<int>(std::lround(i * sixteenth));
    if (i % 4 == 0) {
      // An F-shaped barre chord at fret 1: index across all six strings, three more fingers.
      const std::pair<int, std::optional<FrettingFinger>> shape[] = {
          {1, FrettingFinger::indexFinger}, {1, FrettingFinger::indexFinger},
          {2, FrettingFinger::middle},      {3, FrettingFinger::pinky},
          {3, FrettingFinger::ring},        {1, FrettingFinger::indexFinger}};
      for (int s = 1; s <= 6; ++s) {
        const auto [fret, finger] = shape[s - 1];
        notes.push_back({t, s, fret, 400, open[s - 1] + fret, finger});
      }
    } else {
      const int string = 1 + (i * 5) % 6;
      const int fret = i % 5;
      const std::optional<FrettingFinger> finger =
          fret == 0 ? std::nullopt : std::optional(static_cast<FrettingFinger>(fret - 1));
      notes.push_back({t, string, fret, 100, open[string - 1] + fret, finger});
    }
  }
  return TabSong("Dense", kBpm, std::move(notes), Instrument::guitar).withCommonTimeBars();
}

// Plucks on every moment from `fromMs` on, alternating on time, early and late.
std::vector<HeardPluck> pluckEverything(const PracticeRun& run, double fromMs, double toMs,
                                        int laps) {
  std::vector<HeardPluck> plucks;
  const auto& moments = run.timeline().moments();
  const double loopLength = run.loop() ? run.loop()->lengthMs() : 0;
  int k = 0;
  for (int lap = 0; lap <= laps; ++lap) {
    for (const SongMoment& m : moments) {
      if (run.loop() && (m.timeMs < run.loop()->startMs || m.timeMs >= run.loop()->endMs)) continue;
      const double at = m.timeMs + lap * loopLength + ((k++ % 3) - 1) * 30.0;
      if (at >= fromMs && at <= toMs) plucks.push_back({at, m.notes.front().midi});
    }
  }
  std::sort(plucks.begin(), plucks.end(),
            [](const HeardPluck& a, const HeardPluck& b) { return a.ms < b.ms; });
  return plucks;
}

struct Scene {
  std::unique_ptr<PracticeRun> run;
  std::shared_ptr<const StageInk> ink;
  std::unique_ptr<StagePainter> notes;
  QImage board;
  QImage frame;
};

Scene sceneFor(std::unique_ptr<PracticeRun> run, int width) {
  Scene scene;
  scene.run = std::move(run);
  const NeckTheme& theme = defaultNeckTheme();
  const StageMetrics metrics = StageMetrics::forSong(scene.run->timeline(), QSizeF(width, kStageHeight));
  scene.ink = std::make_shared<const StageInk>(theme, metrics.noteRadius());
  scene.notes = std::make_unique<StagePainter>(*scene.run, metrics, theme, scene.ink);
  scene.board = QImage(width, static_cast<int>(kStageHeight), QImage::Format_ARGB32_Premultiplied);
  scene.board.fill(Qt::transparent);
  QPainter painter(&scene.board);
  BoardPainter(theme, metrics).paint(painter, metrics.size);
  return scene;
}

// The guitar warm-up in its second bar, with rings, sparks and words alive.
Scene warmUpScene(int width) {
  auto run = std::make_unique<PracticeRun>(warmUpFor(Instrument::guitar));
  run->play();
  const HeardPluck plucks[] = {{0, 55}, {640, 57}, {1150, 59}, {1890, 60}, {2400, 64}};
  playThrough(*run, 2500, plucks);
  return sceneFor(std::move(run), width);
}

// One bar looped, three passes on screen; played, a streak of at least 60 and live effects.
Scene denseSceneOf(int width, bool played, bool techniques = false) {
  auto run = std::make_unique<PracticeRun>(techniques ? withEveryTechnique(denseSong()) : denseSong());
  const SongBar bar = run->timeline().song().bars[4];
  run->setLoop(LoopRange{bar.startMs, bar.endMs});
  run->play();
  const double target = bar.startMs + 5.5 * (bar.endMs - bar.startMs);
  const auto plucks = played ? pluckEverything(*run, run->positionMs(), target, 6) : std::vector<HeardPluck>{};
  playThrough(*run, target, plucks);
  return sceneFor(std::move(run), width);
}
Scene denseScene(int width) { return denseSceneOf(width, true); }

// Wall time and the CPU time of the whole process (every thread that helped), per frame.
class FrameClock {
 public:
  void start() {
    wall_ = std::chrono::steady_clock::now();
    cpu_ = cpuMs();
  }
  void stop() {
    wallMs_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count());
    cpuMs_.push_back(cpuMs() - cpu_);
  }
  void report(benchmark::State& state) {
    state.counters["median_ms"] = median(wallMs_);
    state.counters["cpu_median_ms"] = median(cpuMs_);
  }

 private:
  static double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  static double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
  std::vector<double> wallMs_, cpuMs_;
};

void noteLayer(benchmark::State& state, Scene (*make)(int), StagePaintThread thread) {
  Scene scene = make(static_cast<int>(state.range(0)));
  if (make == denseScene && scene.run->streak() < 60) state.SkipWithError("streak below 60");
  renderStageFrame(scene.frame, scene.board, *scene.notes, thread);  // fills the text cache
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    renderStageFrame(scene.frame, scene.board, *scene.notes, thread);
    clock.stop();
    benchmark::DoNotOptimize(scene.frame.constBits());
  }
  clock.report(state);
  state.counters["streak"] = scene.run->streak();
  state.counters["effects"] = static_cast<double>(scene.run->effects().size());
}

// Frames in a row while the song plays on in its loop, each advanced by 1/60 s; with `played` a
// player plucks every moment on time, so rings, sparks and ringing strings come and go as in play.
void playing(benchmark::State& state, bool played, bool techniques = false) {
  Scene scene = denseSceneOf(static_cast<int>(state.range(0)), played, techniques);
  PracticeRun& run = *scene.run;
  const auto& moments = run.timeline().moments();
  std::size_t next = run.timeline().lowerBound(run.positionMs());
  double last = run.positionMs();
  FrameClock clock;
  for (auto _ : state) {
    run.advance(PracticeRun::Micros(16'667));
    if (run.positionMs() < last) next = run.timeline().lowerBound(run.loop()->startMs);
    last = run.positionMs();
    for (; next < moments.size() && moments[next].timeMs <= run.positionMs(); ++next)
      if (played) run.pluck(moments[next].notes.front().midi, 0);
    clock.start();
    renderStageFrame(scene.frame, scene.board, *scene.notes, StagePaintThread::gui);
    clock.stop();
    benchmark::DoNotOptimize(scene.frame.constBits());
  }
  clock.report(state);
  state.counters["streak"] = run.streak();
}

void BM_WarmUpGui(benchmark::State& s) { noteLayer(s, warmUpScene, StagePaintThread::gui); }
void BM_WarmUpPool(benchmark::State& s) { noteLayer(s, warmUpScene, StagePaintThread::pool); }
void BM_DenseGui(benchmark::State& s) { noteLayer(s, denseScene, StagePaintThread::gui); }
void BM_DensePool(benchmark::State& s) { noteLayer(s, denseScene, StagePaintThread::pool); }
void BM_DensePlayingGui(benchmark::State& s) { playing(s, true); }
void BM_DenseUnplayedPlayingGui(benchmark::State& s) { playing(s, false); }
void BM_DenseTechniquesPlayingGui(benchmark::State& s) { playing(s, true, true); }

void board(benchmark::State& state, StagePaintThread thread) {
  const int width = static_cast<int>(state.range(0));
  PracticeRun run(warmUpFor(Instrument::guitar));
  const StageMetrics metrics = StageMetrics::forSong(run.timeline(), QSizeF(width, kStageHeight));
  const BoardPainter painter(neckThemes()[1], metrics);
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    const QImage layer = renderBoardLayer(painter, 1.0, thread);
    clock.stop();
    benchmark::DoNotOptimize(layer.constBits());
  }
  clock.report(state);
}

// Laying out the marks of a song with one on every note: what loading it costs, once.
void BM_TechniqueLayout(benchmark::State& state) {
  PracticeRun run(withEveryTechnique(denseSong()));
  const StageMetrics metrics = StageMetrics::forSong(run.timeline(), QSizeF(1280, kStageHeight));
  FrameClock clock;
  std::size_t shapes = 0;
  for (auto _ : state) {
    clock.start();
    const TechniqueMarks marks(run.timelinePtr(), metrics, defaultNeckTheme(), 1.0);
    clock.stop();
    shapes = marks.shapeCount();
    benchmark::DoNotOptimize(marks.markCount());
  }
  clock.report(state);
  state.counters["notes"] = static_cast<double>(run.timeline().song().notes().size());
  state.counters["shapes"] = static_cast<double>(shapes);
}

void BM_BoardGui(benchmark::State& s) { board(s, StagePaintThread::gui); }
void BM_BoardPool(benchmark::State& s) { board(s, StagePaintThread::pool); }

BENCHMARK(BM_WarmUpGui)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmUpPool)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseGui)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DensePool)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
// Plucked against unplayed: what the rings, sparks, words and ringing strings of play cost a frame.
BENCHMARK(BM_DensePlayingGui)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseUnplayedPlayingGui)->Arg(1280)->Unit(benchmark::kMillisecond);
// A way of playing marked on every note, against the same song plain: what the marks cost a frame.
BENCHMARK(BM_DenseTechniquesPlayingGui)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TechniqueLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardGui)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardPool)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
