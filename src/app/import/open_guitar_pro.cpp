/*
 * Carries a Guitar Pro file from a path to a fingered song, and hands whatever came of it to the
 * caller's done as an Opened. The path gives checked bytes, the reader turns them into a score,
 * and a part of it becomes the song, at once or after the player has chosen. The disk read and the
 * handling of the score run inside settle, so what they throw arrives as a failure that
 * openFailureMessage can later put into words. A callback that finds its screen gone drops the
 * result without calling done. Switching instrument skips the disk and reads again the bytes kept
 * in OpenedFile.
 */
#include "app/import/open_guitar_pro.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/import/guitar_pro_reader.h"
#include "app/import/track_chooser.h"
#include "core/data/demo_song.h"
#include "core/models/player_error.h"
#include "platform/file_dialog.h"

namespace kestrum {

namespace {

// A closed dialog may leave no window active, and the screen's keys must work at once.
void giveFocusBack(QWidget* screen) {
  screen->activateWindow();
  screen->setFocus(Qt::ActiveWindowFocusReason);
}

void _chooseTrack(QWidget* screen, const std::vector<ImportedTrack>& tracks, std::optional<Instrument> player,
                  std::function<void(std::optional<std::size_t>)> done) {
  auto* chooser = new TrackChooser(tracks, player, screen);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  // finished comes for an accepted and a dismissed dialog alike, so done also hears of a cancelled
  // choice, as an empty index. Deletion on close is deferred, so the chooser can still be asked
  // here.
  QObject::connect(chooser, &QDialog::finished, chooser, [chooser, done = std::move(done)] { done(chooser->chosen()); });
  chooser->open();
}

// Runs one step of the flow: what it throws ends the opening as a failure. A step gives the outcome,
// or none when a later step will. done runs outside the guard, so a receiver that throws is not
// answered a second time.
template <class Step>
void settle(const std::function<void(Opened)>& done, Step step) {
  std::optional<Opened> outcome;
  try {
    outcome = step();
  } catch (...) {
    // Keeping the exception itself, not its text, preserves its type, by which openFailureMessage
    // tells a PlayerError from anything else.
    outcome = Opened{std::nullopt, std::current_exception(), std::nullopt};
  }
  if (outcome) done(std::move(*outcome));
}

}  // namespace

std::string unopenableFileText(const QString& path) {
  const QFileInfo info(path);
  // A folder also exists and may be readable, so it has to be ruled out first or it would get the
  // general message at the end.
  if (info.isDir()) return "That is a folder, not a Guitar Pro file.";
  if (!info.exists()) return "That file is no longer there.";
  if (!info.isReadable()) return "Kestrum may not read that file: its permissions do not allow it.";
  return "Could not read that file.";
}

QByteArray guitarProFileBytes(const QString& path) {
  // Guitar Pro files are a few megabytes at most, audio tracks included; anything far larger is
  // something else, and reading it whole would only stall the program.
  if (QFileInfo(path).size() > kLargestGuitarProFile) throw PlayerError::format(kTooLarge);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw PlayerError::format(unopenableFileText(path));
  // The path was measured before the file was opened, and the file may have grown or been replaced
  // since. A size of exactly the limit passes both checks.
  if (file.size() > kLargestGuitarProFile) throw PlayerError::format(kTooLarge);
  QByteArray bytes = file.readAll();
  // readAll returns what it got and reports trouble only through error(), so without this check a
  // partial read would pass for the whole file. The path in this text does not reach the player,
  // as it is not a PlayerError.
  if (file.error() != QFileDevice::NoError) throw std::runtime_error("cannot read " + path.toStdString());
  return bytes;
}

void openGuitarProFile(QWidget* screen, GuitarProReader& reader, const QString& path,
                       std::optional<std::size_t> part, std::function<void(Opened)> done,
                       std::optional<Instrument> player) {
  QPointer<QWidget> shown = screen;
  QPointer<GuitarProReader> liveReader = &reader;
  if (!shown || !liveReader) return;
  // settle runs its step before it returns, so capturing by reference is enough here. The reader's
  // callback below runs after this function has ended and therefore holds copies.
  settle(done, [&]() -> std::optional<Opened> {
    const std::string title = fallbackTitle(QFileInfo(path).fileName());
    const QByteArray bytes = guitarProFileBytes(path);
    liveReader->read(bytes, [shown, done, title, path, bytes, part, player](ReadOutcome outcome) {
      if (!shown) return;
      // The outer settle has long returned when the reader answers, so its guard no longer covers
      // this code and a second one is needed.
      settle(done, [&]() -> std::optional<Opened> {
        if (const auto* error = std::get_if<PlayerError>(&outcome)) throw *error;
        // Shared because take is copied into the chooser's callback, which needs the score after
        // this lambda has ended.
        auto score = std::make_shared<const ImportedScore>(std::get<ImportedScore>(std::move(outcome)));
        if (score->tracks.empty()) throw PlayerError::format(kNoGuitarNotes);
        // A screen hidden during the read gets an empty Opened, the same answer as a cancel, and
        // no chooser opens over it.
        if (!shown->isVisible()) return Opened{};
        const auto take = [score, title, path, bytes](std::size_t index) {
          const ImportedTrack& track = score->tracks.at(index);
          return Opened{score->toSong(track, title), nullptr, OpenedFile{path, bytes, index, track.name}};
        };
        // A lone track is taken whatever part was asked for. With three tracks, part 2 is taken
        // directly, while part 3 is out of range and leads to the chooser.
        if (score->tracks.size() == 1) return take(0);
        if (part && *part < score->tracks.size()) return take(*part);
        _chooseTrack(shown, score->tracks, player, [shown, done, take](std::optional<std::size_t> index) {
          if (!shown) return;
          giveFocusBack(shown);
          if (!index) return done({});
          settle(done, [&]() -> std::optional<Opened> { return take(*index); });
        });
        // The chooser's callback answers from here on; returning an outcome as well would call
        // done twice.
        return std::nullopt;
      });
    });
    return std::nullopt;
  });
}

void openPartFor(QWidget* screen, GuitarProReader& reader, const OpenedFile& file, Instrument instrument,
                 std::function<void(Opened)> done) {
  QPointer<QWidget> shown = screen;
  const std::string title = fallbackTitle(QFileInfo(file.path).fileName());
  reader.read(file.bytes, [shown, done, title, file, instrument](ReadOutcome outcome) {
    if (!shown) return;
    settle(done, [&]() -> std::optional<Opened> {
      if (const auto* error = std::get_if<PlayerError>(&outcome)) throw *error;
      const ImportedScore score = std::get<ImportedScore>(std::move(outcome));
      // bestPart falls back to all tracks when none suits the instrument, so the missing part must
      // be noticed before it is asked. Once one is found, its result cannot be empty. For bass,
      // with guitar 500, bass 120 and bass 300 notes, it gives index 2.
      const bool hasPart = std::any_of(score.tracks.begin(), score.tracks.end(),
                                       [&](const ImportedTrack& t) { return t.instrument() == instrument; });
      if (!hasPart) return Opened{warmUpFor(instrument), nullptr, std::nullopt};
      const std::size_t index = *bestPart(score.tracks, instrument);
      const ImportedTrack& track = score.tracks[index];
      return Opened{score.toSong(track, title), nullptr, OpenedFile{file.path, file.bytes, index, track.name}};
    });
  });
}

void openGuitarPro(QWidget* screen, GuitarProReader& reader, FileDialog& files, std::function<void(Opened)> done,
                   std::optional<Instrument> player) {
  QPointer<QWidget> shown = screen;
  QPointer<GuitarProReader> liveReader = &reader;
  const auto chosen = [shown, liveReader, done, player](std::optional<QString> path) {
    if (!shown || !liveReader) return;
    giveFocusBack(shown);
    // No path means the dialog was cancelled: the answer has neither song nor failure.
    if (!path) return done({});
    openGuitarProFile(shown, *liveReader, *path, std::nullopt, done, player);
  };
  files.openFile(screen, QStringLiteral("Open a Guitar Pro file"), QStringLiteral("Guitar Pro files"),
                 {"gp", "gp3", "gp4", "gp5", "gpx"}, chosen);
}

std::string openFailureMessage(const std::exception_ptr& failure) {
  try {
    // Rethrowing a null exception_ptr is undefined, so a null failure skips to the general text.
    if (failure) std::rethrow_exception(failure);
  } catch (const PlayerError& error) {
    return error.what();
  } catch (...) {
  }
  return "Could not read that file.";
}

std::string fallbackTitle(const QString& fileName) {
  // Needs at least one character after the last dot: "riff." and "riff" stay whole, while ".gp5"
  // becomes empty.
  static const QRegularExpression kLastExtension(QStringLiteral("\\.[^.]+$"));
  return QString(fileName).remove(kLastExtension).toStdString();
}

}  // namespace kestrum
