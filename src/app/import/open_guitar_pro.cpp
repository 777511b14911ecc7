#include "app/import/open_guitar_pro.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <memory>
#include <stdexcept>

#include "app/import/guitar_pro_reader.h"
#include "app/import/track_chooser.h"
#include "core/models/player_error.h"
#include "platform/file_dialog.h"

namespace kestrum {

namespace {

// Guitar Pro files are a few megabytes at most; anything far larger is something else, and
// reading it whole would only stall the program.
constexpr qint64 kLargestFileBytes = 64LL * 1024 * 1024;

QByteArray wholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open " + path.toStdString());
  if (file.size() > kLargestFileBytes) throw PlayerError::format("That file is too large to be a Guitar Pro file.");
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw std::runtime_error("cannot read " + path.toStdString());
  return bytes;
}

void _chooseTrack(QWidget* screen, const std::vector<ImportedTrack>& tracks,
                  std::function<void(std::optional<std::size_t>)> done) {
  auto* chooser = new TrackChooser(tracks, screen);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(chooser, &QDialog::finished, chooser, [chooser, done = std::move(done)] { done(chooser->chosen()); });
  chooser->open();
}

// Runs one step of the flow; whatever it throws ends the opening as a failure.
template <class Step>
void settle(const std::function<void(Opened)>& done, Step step) {
  try {
    step();
  } catch (...) {
    done({std::nullopt, std::current_exception()});
  }
}

}  // namespace

void openGuitarPro(QWidget* screen, GuitarProReader& reader, FileDialog& files, std::function<void(Opened)> done) {
  QPointer<QWidget> shown = screen;
  QPointer<GuitarProReader> liveReader = &reader;
  const auto chosen = [shown, liveReader, done](std::optional<QString> path) {
    if (!shown || !liveReader) return;
    if (!path) return done({});
    settle(done, [&] {
      const std::string title = fallbackTitle(QFileInfo(*path).fileName());
      liveReader->read(wholeFile(*path), [shown, done, title](ReadOutcome outcome) {
        if (!shown) return;
        settle(done, [&] {
          if (const auto* error = std::get_if<PlayerError>(&outcome)) throw *error;
          auto score = std::make_shared<const ImportedScore>(std::get<ImportedScore>(std::move(outcome)));
          if (score->tracks.empty()) throw PlayerError::format(kNoGuitarNotes);
          if (!shown->isVisible()) return done({});
          if (score->tracks.size() == 1) return done({score->toSong(score->tracks.front(), title), nullptr});
          _chooseTrack(shown, score->tracks, [shown, done, score, title](std::optional<std::size_t> index) {
            if (!shown) return;
            if (!index) return done({});
            settle(done, [&] { done({score->toSong(score->tracks.at(*index), title), nullptr}); });
          });
        });
      });
    });
  };
  files.openFile(screen, QStringLiteral("Open a Guitar Pro file"), QStringLiteral("Guitar Pro files"),
                 {"gp", "gp3", "gp4", "gp5", "gpx"}, chosen);
}

std::string openFailureMessage(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const PlayerError& error) {
    return error.what();
  } catch (...) {
  }
  return "Could not read that file.";
}

std::string fallbackTitle(const QString& fileName) {
  static const QRegularExpression kLastExtension(QStringLiteral("\\.[^.]+$"));
  return QString(fileName).remove(kLastExtension).toStdString();
}

}  // namespace kestrum
