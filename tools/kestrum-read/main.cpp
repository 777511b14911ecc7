// kestrum-read FILE...
// Reads each Guitar Pro file through the program's own reader page, offscreen, and prints one JSON
// object per file and line. A file that cannot be read prints the message a player would see, and
// the exit status is then 2; a read that had to be ended also says why ("ended": "time limit",
// "memory ceiling" or "renderer ended").
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "app/import/guitar_pro_reader.h"
#include "app/import/open_guitar_pro.h"
#include "platform/hidden_web_page.h"
#include "score_lines.h"

namespace {

constexpr int kFailed = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || QString(argv[1]) == "--help" || QString(argv[1]) == "-h") {
    std::cerr << "usage: kestrum-read FILE...\n";
    return argc < 2 ? kFailed : 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrum::prepareWebEngine();
  QApplication app(argc, argv);
  const QStringList files = app.arguments().mid(1);

  kestrum::GuitarProReader reader;
  int status = 0;
  int next = 0;
  // Files are read one after another on the reader's one page.
  std::function<void()> readNext = [&] {
    if (next == files.size()) {
      app.exit(status);
      return;
    }
    const QString path = files[next++];
    const std::string shown = path.toStdString();
    const auto print = [&status, &app, &readNext](const nlohmann::json& line, bool failed) {
      std::cout << line.dump() << std::endl;
      if (failed) status = kFailed;
      QTimer::singleShot(0, &app, readNext);
    };
    QByteArray bytes;
    try {
      bytes = kestrum::guitarProFileBytes(path);
    } catch (...) {
      return print(kestrum::failureLine(shown, kestrum::openFailureMessage(std::current_exception())), true);
    }
    const std::string fallback = kestrum::fallbackTitle(QFileInfo(path).fileName());
    reader.read(std::move(bytes), [print, shown, fallback, &reader](kestrum::ReadOutcome outcome) {
      if (const auto* error = std::get_if<kestrum::PlayerError>(&outcome)) {
        return print(kestrum::failureLine(shown, error->what(), reader.lastReadEnd()), true);
      }
      const auto& score = std::get<kestrum::ImportedScore>(outcome);
      if (score.tracks.empty()) return print(kestrum::failureLine(shown, kestrum::kNoGuitarNotes), true);
      print(kestrum::scoreLine(shown, score, fallback), false);
    });
  };
  QTimer::singleShot(0, &app, readNext);
  const int exitStatus = app.exec();
  reader.dispose();
  return exitStatus;
}
