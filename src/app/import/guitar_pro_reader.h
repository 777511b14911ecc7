#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "core/import/imported_score.h"
#include "core/models/player_error.h"
#include "platform/hidden_web_page.h"

namespace kestrum {

// A file read: its score, or why it could not be read, in words for the player.
using ReadOutcome = std::variant<ImportedScore, PlayerError>;

// The file is larger than any Guitar Pro file, so it is refused before it is read.
inline constexpr qint64 kLargestGuitarProFile = 64LL * 1024 * 1024;
inline constexpr char kTooLarge[] = "That file is too large to be a Guitar Pro file.";
// A damaged file, and one whose reading had to be ended.
inline constexpr char kDamaged[] = "That file is damaged or is not a Guitar Pro file.";

// The scripts that read one file in the reader page, in order. The file crosses in pieces, each a
// small script that fills the page's copy of its bytes, so the program never stops long to make or
// send one and the page never holds the whole file as text. The last script reads the bytes and
// answers with one JSON text, so a single string crosses back into the program.
class ReadScripts {
 public:
  static constexpr qsizetype kPieceBytes = 1 << 20;

  explicit ReadScripts(QByteArray bytes);
  // A piece's script answers true once its bytes are in place; the last one answers the read.
  QString next();
  // The last script was given out.
  bool finished() const { return finished_; }

 private:
  QByteArray bytes_;
  qsizetype sent_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

// What the page's answer to the last of the ReadScripts means.
ReadOutcome readOutcomeOf(const QVariant& answer);

// How a read came to its end.
enum class ReadEnd {
  answered,       // the page answered (a score or a refusal)
  timeLimit,      // ended past its time limit
  memoryCeiling,  // ended for the memory its renderer took
  rendererEnded,  // the renderer ended by itself, e.g. when the script heap ran out
};

// Reads Guitar Pro files through the reader page (assets/gp_reader) in a hidden web page. The page
// starts on the first read and serves every later one until dispose(); a start that fails is tried
// again from the beginning on the next read. One read at a time.
class GuitarProReader : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kStartLimit{20000};
  // A damaged file can keep the page's script busy for good, so every read has a time limit:
  // a floor, and more for larger files.
  static constexpr std::chrono::milliseconds kReadFloor{10000};
  static constexpr std::chrono::milliseconds kReadPerMegabyte{5000};
  // The renderer is ended past this much memory while it reads: a floor, more for larger files, and
  // never more than the most. A real score takes memory in proportion to its size (a 1.3 MB file of
  // 300 bars in 8 parts peaks near 575 MB, most of it the 25 MB of XML inside it); a damaged file
  // that builds data without end does not.
  static constexpr qint64 kRendererFloor = 448LL << 20;
  static constexpr qint64 kRendererPerFileByte = 384;
  static constexpr qint64 kRendererMost = 2048LL << 20;
  static qint64 rendererCeiling(qsizetype fileBytes);

  // assets/gp_reader in the program's data folder.
  static QString installedFolder();

  // readFloor replaces kReadFloor, so tests need not wait for it.
  explicit GuitarProReader(QString folder = installedFolder(), std::chrono::milliseconds startLimit = kStartLimit,
                           QObject* parent = nullptr, std::chrono::milliseconds readFloor = kReadFloor);
  ~GuitarProReader() override;

  // Reads a whole file. done runs exactly once, always later on this thread, unless the reader is
  // disposed or destroyed first. A read past its time limit ends the page's renderer and fails as
  // a damaged file; the next read starts a fresh page.
  void read(QByteArray bytes, std::function<void(ReadOutcome)> done);
  // Closes the page and drops a read in progress without answering it.
  void dispose();
  // How the last read that was answered came to its end.
  ReadEnd lastReadEnd() const { return lastEnd_; }
  // The memory of the page's renderer; all zero while there is none.
  RendererMemory rendererMemory() const;

 private:
  struct Pending {
    QByteArray bytes;
    std::function<void(ReadOutcome)> done;
    std::unique_ptr<ReadScripts> scripts;
  };

  void _ensurePage();
  void _runRead();
  void _sendNext();
  void _finish(ReadOutcome outcome, ReadEnd end = ReadEnd::answered);
  void _failStart(const std::string& message);
  void _timeOut();
  std::chrono::milliseconds _readLimit(qsizetype bytes) const;
  void _dropPage();

  QString folder_;
  std::unique_ptr<HiddenWebPage> page_;
  QTimer startTimer_;
  QTimer readTimer_;
  std::chrono::milliseconds readFloor_;
  bool ready_ = false;
  std::unique_ptr<Pending> pending_;
  int readId_ = 0;
  ReadEnd lastEnd_ = ReadEnd::answered;
};

}  // namespace kestrum
