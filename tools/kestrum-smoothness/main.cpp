// kestrum-smoothness [seconds] [--size WxH] [--chords] [--scroll] [--dense] [--pluck] [--techniques] [--song FILE]: opens the
// practice screen in a window as the program does (1280×720 unless --size says), prints the stage's size, plays the guitar
// warm-up in a loop for the given time (10 s by default) and prints
// the frame intervals (median, 99th percentile), the time spent painting per frame, the process's
// CPU share and which widgets repainted per frame. With --chords it opens the chord panel instead
// and plays a lane of four chords in a loop; --scroll also scrolls the chord palette up and down over the
// palette and changes the chord group every 1.5 s, so every card of the catalog is painted while
// the figures are taken. With --dense it plays a dense song unplayed; with --pluck it plays the
// same song and a scripted player plucks every note of it on time; --techniques marks a way of
// playing on every note of that song (bends, slides, slurs, vibrato, palm mutes ...). With --song it plays the first
// part of a Guitar Pro file with the band (on TimGM6mb), the band on and off by turns every 2.5 s,
// and prints the frame figures of each. Run it on a display (Xvfb) for figures of a real window
// system, and on the audio rig for the band.
#include <sys/resource.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <cstring>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "app/audio/backing_band.h"
#include "app/kestrum_app.h"
#include "app/screens/practice_screen.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/chords/chord_diagram.h"
#include "core/music/chord_catalog.h"
#include "platform/hidden_web_page.h"
#include "stage_bench/technique_song.h"

namespace {

constexpr const char* kTestSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";  // made for checking

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Times every paint of every widget while measuring.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool measuring = false;
  double paintMs = 0;
  std::map<QString, int> paintsByWidget;
  std::map<QString, double> paintMsByWidget;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!measuring || (event->type() != QEvent::Paint && event->type() != QEvent::UpdateRequest))
      return QApplication::notify(receiver, event);
    QElapsedTimer timer;
    timer.start();
    const bool done = QApplication::notify(receiver, event);
    if (event->type() == QEvent::UpdateRequest) {
      paintMs += timer.nsecsElapsed() / 1e6;  // the whole window's repaint and flush
    } else {
      // Named by object name, else by class and the parent that holds it.
      QString name = receiver->objectName();
      if (name.isEmpty()) {
        name = QString::fromLatin1(receiver->metaObject()->className());
        if (const QObject* parent = receiver->parent())
          name += " in " + (parent->objectName().isEmpty() ? QString::fromLatin1(parent->metaObject()->className())
                                                           : parent->objectName());
      }
      ++paintsByWidget[name];
      paintMsByWidget[name] += timer.nsecsElapsed() / 1e6;
    }
    return done;
  }
};

}  // namespace

// Sixteenth notes at 150 bpm across the strings, a three-note chord on every beat: 16 bars.
kestrum::TabSong denseSong() {
  constexpr int kStepMs = 100;
  constexpr int kOpen[] = {64, 59, 55, 50, 45, 40};
  std::vector<kestrum::TabNote> notes;
  for (int step = 0; step < 16 * 16; ++step) {
    const int string = 1 + step % 6;
    const int fret = 3 + step % 5;
    notes.push_back({step * kStepMs, string, fret, kStepMs, kOpen[string - 1] + fret, std::nullopt});
    if (step % 4 != 0) continue;
    for (const int other : {string % 6 + 1, (string + 1) % 6 + 1})
      notes.push_back({step * kStepMs, other, 2, kStepMs, kOpen[other - 1] + 2, std::nullopt});
  }
  return kestrum::TabSong("Dense", 150, std::move(notes), kestrum::Instrument::guitar).withCommonTimeBars();
}

int main(int argc, char** argv) {
  kestrum::prepareWebEngine();
  TimedApplication app(argc, argv);
  double seconds = 10.0;
  bool chords = false;
  bool scroll = false;
  bool pluck = false;
  bool dense = false;
  bool techniques = false;
  QString songFile;
  QSize size(1280, 720);
  for (int i = 1; i < argc; ++i) {
    int width = 0, height = 0;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2 &&
        width > 0 && height > 0) {
      size = QSize(width, height);
      ++i;
    } else if (std::strcmp(argv[i], "--pluck") == 0)
      pluck = dense = true;
    else if (std::strcmp(argv[i], "--dense") == 0)
      dense = true;
    else if (std::strcmp(argv[i], "--techniques") == 0)
      techniques = dense = true;
    else if (std::strcmp(argv[i], "--song") == 0 && i + 1 < argc)
      songFile = QString::fromLocal8Bit(argv[++i]);
    else if (std::strcmp(argv[i], "--chords") == 0)
      chords = true;
    else if (std::strcmp(argv[i], "--scroll") == 0)
      scroll = chords = true;
    else
      seconds = std::max(1.0, std::atof(argv[i]));
  }
  kestrum::loadFonts(QCoreApplication::applicationDirPath() + "/data/fonts");
  kestrum::applyKestrumTheme(app);

  QTemporaryDir settings;
  auto store = kestrum::SettingsStore::openIn(settings.path());
  store->setInstrument(kestrum::Instrument::guitar);
  kestrum::KestrumApp root(std::move(store));
  root.setWindowTitle(QStringLiteral("kestrum"));
  root.resize(size);
  root.show();
  auto* screen = qobject_cast<kestrum::PracticeScreen*>(root.screen());
  if (!screen) return 1;

  if (chords) {
    screen->setChords(true);
    for (const char* name : {"C", "G", "Am", "F"})
      screen->acceptLane(kestrum::LaneDrag{*kestrum::blockNamed(name), std::nullopt},
                         static_cast<int>(screen->lane().size()));
  }
  if (dense) screen->showSong(techniques ? kestrum::withEveryTechnique(denseSong()) : denseSong());
  const bool band = !songFile.isEmpty();
  if (band) {
    screen->band().useSoundFont(kTestSoundFont);
    screen->openFile(songFile, 0);
    QElapsedTimer waited;
    waited.start();
    while ((screen->opening() || screen->activeRun().timeline().song().band.empty()) && waited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (screen->activeRun().timeline().song().band.empty()) {
      std::fprintf(stderr, "kestrum-smoothness: no band in %s\n", qPrintable(songFile));
      return 1;
    }
  }
  kestrum::PracticeRun& run = screen->activeRun();
  std::vector<double> frameMs;
  std::vector<double> bandFrameMs;  // with the band playing, under --song
  QElapsedTimer clock;
  double lastFrame = -1;
  const kestrum::Subscription timing = run.frames().listen([&] {
    const double now = clock.nsecsElapsed() / 1e6;
    if (lastFrame >= 0) (band && screen->band().on() ? bandFrameMs : frameMs).push_back(now - lastFrame);
    lastFrame = now;
  });
  // The scripted player: every note the playhead reached since it last looked, plucked on time.
  int plucks = 0;
  std::size_t nextMoment = 0;
  double lastPositionMs = run.positionMs();
  QTimer player;
  player.setTimerType(Qt::PreciseTimer);
  QObject::connect(&player, &QTimer::timeout, [&] {
    const auto& moments = run.timeline().moments();
    if (run.positionMs() < lastPositionMs) nextMoment = run.timeline().lowerBound(run.positionMs());
    lastPositionMs = run.positionMs();
    for (; nextMoment < moments.size() && moments[nextMoment].timeMs <= run.positionMs(); ++nextMoment) {
      for (const kestrum::TabNote& note : moments[nextMoment].notes) {
        run.pluck(note.midi, (run.positionMs() - moments[nextMoment].timeMs) / run.speed());
        ++plucks;
      }
    }
  });

  double cpuStart = 0;
  QTimer::singleShot(1000, [&] {  // the window has settled
    screen->toggleLoop();         // the whole warm-up, over and over
    run.play();
    if (pluck) player.start(4);
    if (band) {
      auto* turns = new QTimer(screen);
      QObject::connect(turns, &QTimer::timeout, [screen] { screen->band().setOn(!screen->band().on()); });
      turns->start(2500);
    }
    clock.start();
    cpuStart = cpuSeconds();
    app.measuring = true;
    QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { app.quit(); });
    // The chord palette scrolls on its own; the page scrolls only on a window too small for it.
    QScrollBar* bar = nullptr;
    if (auto* palette = screen->findChild<QScrollArea*>(QStringLiteral("chord-palette-scroll")))
      bar = palette->verticalScrollBar();
    if (!scroll) return;
    auto* scroller = new QTimer(screen);
    scroller->setTimerType(Qt::PreciseTimer);
    QObject::connect(scroller, &QTimer::timeout, [bar, &clock] {
      if (bar) bar->setValue(static_cast<int>(bar->maximum() * (0.5 - 0.5 * std::cos(clock.elapsed() / 700.0))));
    });
    scroller->start(16);
    auto* groups = new QTimer(screen);
    QObject::connect(groups, &QTimer::timeout, [screen] {
      // Every section of every group once.
      static const char* const keys[] = {"group-barre", "barre-quality-Minor", "barre-shape-A", "barre-quality-Major",
                                         "barre-quality-7", "barre-quality-m7", "barre-quality-maj7", "barre-shape-E",
                                         "barre-quality-m7", "barre-quality-7", "group-seventh", "section-m7",
                                         "section-maj7", "group-sus", "group-power", "section-A string",
                                         "group-more", "group-open"};
      static std::size_t next = 0;
      if (auto* button = screen->findChild<QAbstractButton*>(keys[next++ % std::size(keys)])) button->click();
    });
    groups->start(1500);
  });
  app.exec();
  app.measuring = false;
  const double wallS = clock.nsecsElapsed() / 1e9;
  const double cpu = cpuSeconds() - cpuStart;
  const double frames = static_cast<double>(frameMs.size() + bandFrameMs.size() + 1);

  if (const QWidget* stage = screen->findChild<QWidget*>(QStringLiteral("staff")))
    std::printf("stage %dx%d\n", stage->width(), stage->height());
  std::printf("played %.1f s: %.0f frames, %d plucks\n", wallS, frames, plucks);
  const auto intervals = [](const char* what, const std::vector<double>& ms) {
    std::printf("frame interval%s: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu frames)\n", what,
                percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
  };
  intervals(band ? " without the band" : "", frameMs);
  if (band) intervals(" with the band", bandFrameMs);
  std::printf("painting: %.2f ms per frame\n", app.paintMs / frames);
  std::printf("cpu: %.1f %% of one core\n", 100 * cpu / wallS);
  const auto late = std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 25; }) +
                    std::count_if(bandFrameMs.begin(), bandFrameMs.end(), [](double ms) { return ms > 25; });
  std::printf("frames later than 25 ms: %ld\n", static_cast<long>(late));
  if (chords) std::printf("chord diagrams painted: %d\n", kestrum::chordChartsPainted());
  std::printf("widgets painted per frame, and their own paint time per frame:\n");
  for (const auto& [name, count] : app.paintsByWidget)
    std::printf("  %-40s %.2f  %.2f ms\n", qPrintable(name), count / frames, app.paintMsByWidget[name] / frames);
  return 0;
}
