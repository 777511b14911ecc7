// kestrum-frame: renders one frame of the stage to a PNG, offscreen.
//
//   kestrum-frame (--song guitar|bass | --file FILE.gp5 [--part N]) [--theme Ebony|Rosewood|Maple]
//                 [--width 1280] [--play] [--at MS] [--speed 0.5..1] [--loop START:END]
//                 [--pluck MS:MIDI ...] --out frame.png
//
// The warm-up of the instrument is loaded, or part N (from 0) of a Guitar Pro file as the reader
// page reads it; with --play it plays from its start and is advanced
// frame by frame (60 Hz) until the playhead reaches MS, and each pluck is heard the moment the
// playhead passes its time. With a loop, times count on through the repetitions: --at 5000 with
// --loop 2400:4800 is the first wrap's 2600. Without --play, --at seeks.

#include <QApplication>
#include <QFileInfo>
#include <QCommandLineParser>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/import/guitar_pro_reader.h"
#include "app/import/open_guitar_pro.h"
#include "app/theme/kestrum_theme.h"
#include "app/widgets/stage/play_through.h"
#include "app/widgets/stage/stage_view.h"
#include "core/data/demo_song.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"
#include "platform/hidden_web_page.h"

using namespace kestrum;

namespace {

struct Script {
  Instrument instrument = Instrument::guitar;
  QString file;
  int part = 0;
  NeckTheme theme = defaultNeckTheme();
  int width = 1280;
  bool play = false;
  std::optional<double> atMs;
  double speed = 1.0;
  std::optional<LoopRange> loop;
  std::vector<HeardPluck> plucks;
  QString out;
};

[[noreturn]] void fail(const QString& message) {
  std::fprintf(stderr, "kestrum-frame: %s\n", qPrintable(message));
  std::exit(2);
}

double number(const QString& text, const char* what) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) fail(QStringLiteral("%1 is not a number: %2").arg(what, text));
  return value;
}

std::pair<double, double> pairOf(const QString& text, const char* what) {
  const QStringList parts = text.split(':');
  if (parts.size() != 2) fail(QStringLiteral("%1 wants A:B, got %2").arg(what, text));
  return {number(parts[0], what), number(parts[1], what)};
}

Script parse(const QApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Renders one stage frame of a warm-up to a PNG.");
  parser.addHelpOption();
  parser.addOptions({
      {"song", "guitar or bass", "instrument"},
      {"file", "a Guitar Pro file instead of a warm-up", "path"},
      {"part", "the file's part, from 0", "n", "0"},
      {"theme", "Ebony, Rosewood or Maple", "name", "Ebony"},
      {"width", "stage width in pixels", "px", "1280"},
      {"play", "play from the start"},
      {"at", "playhead position, song ms", "ms"},
      {"speed", "playback speed, 0.5 to 1", "factor", "1"},
      {"loop", "loop from START to END, song ms", "start:end"},
      {"pluck", "a pluck heard at song ms MS with MIDI pitch", "ms:midi"},
      {"out", "PNG file to write", "file"},
  });
  parser.process(app);

  Script script;
  script.file = parser.value("file");
  script.part = static_cast<int>(number(parser.value("part"), "--part"));
  const auto instrument = instrumentNamed(parser.value("song").toStdString());
  if (!instrument && script.file.isEmpty()) fail("--song must be guitar or bass");
  script.instrument = instrument.value_or(Instrument::guitar);
  const std::string themeName = parser.value("theme").toStdString();
  const auto themes = neckThemes();
  const auto theme = std::find_if(themes.begin(), themes.end(),
                                  [&](const NeckTheme& t) { return t.name == themeName; });
  if (theme == themes.end()) fail("--theme must be Ebony, Rosewood or Maple");
  script.theme = *theme;
  script.width = static_cast<int>(number(parser.value("width"), "--width"));
  if (script.width < 100 || script.width > 8000) fail("--width must be 100 to 8000");
  script.play = parser.isSet("play");
  if (parser.isSet("at")) script.atMs = number(parser.value("at"), "--at");
  script.speed = number(parser.value("speed"), "--speed");
  if (script.speed < 0.5 || script.speed > 1) fail("--speed must be 0.5 to 1");
  if (parser.isSet("loop")) {
    const auto [start, end] = pairOf(parser.value("loop"), "--loop");
    if (end <= start) fail("--loop must end after it starts");
    script.loop = LoopRange{static_cast<int>(start), static_cast<int>(end)};
  }
  for (const QString& pluck : parser.values("pluck")) {
    const auto [ms, midi] = pairOf(pluck, "--pluck");
    script.plucks.push_back({ms, static_cast<int>(midi)});
  }
  std::sort(script.plucks.begin(), script.plucks.end(),
            [](const HeardPluck& a, const HeardPluck& b) { return a.ms < b.ms; });
  script.out = parser.value("out");
  if (script.out.isEmpty()) fail("--out is required");
  return script;
}


// The part of the file as the reader page reads it; fails the tool when it cannot be read.
TabSong songOfFile(QApplication& app, const Script& script) {
  GuitarProReader reader;
  std::optional<TabSong> song;
  QString failure;
  reader.read(guitarProFileBytes(script.file), [&](ReadOutcome outcome) {
    if (const auto* error = std::get_if<PlayerError>(&outcome)) {
      failure = QString::fromUtf8(error->what());
    } else if (const auto& score = std::get<ImportedScore>(outcome);
               script.part < 0 || script.part >= static_cast<int>(score.tracks.size())) {
      failure = QStringLiteral("no part %1").arg(script.part);
    } else {
      song = score.toSong(score.tracks[static_cast<std::size_t>(script.part)],
                          fallbackTitle(QFileInfo(script.file).fileName()));
    }
    app.quit();
  });
  app.exec();
  reader.dispose();
  if (!song) fail(failure.isEmpty() ? QStringLiteral("could not read %1").arg(script.file) : failure);
  return *song;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  prepareWebEngine();
  QApplication app(argc, argv);
  const Script script = parse(app);
  // The fonts are copied beside the programs, as for kestrum itself.
  loadFonts(QCoreApplication::applicationDirPath() + "/data/fonts");

  PracticeRun run(script.file.isEmpty() ? warmUpFor(script.instrument) : songOfFile(app, script));
  run.setSpeed(script.speed);
  if (script.loop) run.setLoop(script.loop);
  if (script.play) {
    run.play();
    playThrough(run, script.atMs.value_or(run.positionMs()), script.plucks);
  } else if (script.atMs) {
    run.seek(*script.atMs);
  }

  StageView view(&run, script.theme);
  view.resize(script.width, static_cast<int>(kStageHeight));
  const QImage frame = view.grab().toImage();
  if (!frame.save(script.out, "PNG")) fail(QStringLiteral("could not write %1").arg(script.out));
  return 0;
}
