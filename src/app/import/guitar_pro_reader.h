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

namespace kestrum {

class HiddenWebPage;

// A file read: its score, or why it could not be read, in words for the player.
using ReadOutcome = std::variant<ImportedScore, PlayerError>;

// The script that reads one file in the reader page. The page answers with one JSON text, so a
// single string crosses into the program.
QString readScript(const QByteArray& bytes);
// What the page's answer to readScript means.
ReadOutcome readOutcomeOf(const QVariant& answer);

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

 private:
  struct Pending {
    QByteArray bytes;
    std::function<void(ReadOutcome)> done;
  };

  void _ensurePage();
  void _runRead();
  void _finish(ReadOutcome outcome);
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
};

}  // namespace kestrum
