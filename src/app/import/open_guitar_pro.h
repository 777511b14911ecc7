#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/models/tab_song.h"

class QWidget;

namespace kestrum {

class FileDialog;
class GuitarProReader;

// The failure of a file whose parts all lack notes.
inline constexpr char kNoGuitarNotes[] = "That file has no guitar notes.";

// Which file and part a song came from.
struct OpenedFile {
  QString path;
  QByteArray bytes;
  std::size_t partIndex = 0;
  std::string partName;
};

// What opening a file came to: a song, a failure, or neither when the player cancelled.
struct Opened {
  std::optional<TabSong> song;
  std::exception_ptr failure;
  std::optional<OpenedFile> file;  // with the song
};

// The Open button's flow: the file dialog, the read, the part choice when there are several (the
// player's instrument's parts first), and the fingered song of the chosen part. done runs once,
// later, unless the screen or the reader goes away first. The screen allows one opening at a time.
void openGuitarPro(QWidget* screen, GuitarProReader& reader, FileDialog& files, std::function<void(Opened)> done,
                   std::optional<Instrument> player = std::nullopt);
// The same flow for a file already known: no dialog, and the given part when the file still has it.
void openGuitarProFile(QWidget* screen, GuitarProReader& reader, const QString& path,
                       std::optional<std::size_t> part, std::function<void(Opened)> done,
                       std::optional<Instrument> player = std::nullopt);

// The same song for another instrument: the file already read, again, with its part for that
// instrument that has the most to play; the instrument's warm-up (no file) when it has none.
void openPartFor(QWidget* screen, GuitarProReader& reader, const OpenedFile& file, Instrument instrument,
                 std::function<void(Opened)> done);

// The whole file, read for the reader. A file larger than any Guitar Pro file is refused before a
// byte of it is read, with a message for the player; one that cannot be read fails otherwise.
QByteArray guitarProFileBytes(const QString& path);
// Why a file cannot be opened, for the player: a folder, a file gone, one without permission.
std::string unopenableFileText(const QString& path);

// What a failed opening tells the player: a player-facing message as it is, for anything else
// "Could not read that file.".
std::string openFailureMessage(const std::exception_ptr& failure);

// The file name without its last extension: riff.gp5 gives riff, my.song.gpx gives my.song.
std::string fallbackTitle(const QString& fileName);

}  // namespace kestrum
