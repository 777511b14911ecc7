/*
 * Turns the bytes of a Guitar Pro file into an ImportedScore by running a JavaScript reader in a
 * hidden web page. A read waits for the event loop, loads the page or reuses a ready one, then
 * sends the file in Base64 pieces, each script after the answer to the one before. The last script
 * answers with JSON text, which becomes the score or an error. pending_ holds the one read under
 * way, and a change of readId_ makes late answers to an ended read count for nothing. Time and
 * memory limits grow with the file's size.
 */
#include "app/import/guitar_pro_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/data_folder.h"
#include "platform/hidden_web_page.h"

namespace kestrum {

ReadScripts::ReadScripts(QByteArray bytes) : bytes_(std::move(bytes)) {}

// To be called until finished() is true. A file of two and a half pieces takes four scripts: three
// that put bytes at 0, kPieceBytes and twice kPieceBytes, then the one that reads them. An empty
// file takes a single script, which sets up and reads at once.
QString ReadScripts::next() {
  QString script;
  if (!started_) {
    started_ = true;
    script = "globalThis.kestrumFile = {bytes: new Uint8Array(" + QString::number(bytes_.size()) +
             "), put(at, text) { const piece = atob(text); for (let i = 0; i < piece.length; i++) "
             "this.bytes[at + i] = piece.charCodeAt(i); return true; }};\n";
  }
  if (sent_ < bytes_.size()) {
    const qsizetype count = std::min(kPieceBytes, bytes_.size() - sent_);
    // fromRawData copies nothing, so bytes_ has to stay as it is until toBase64 has made its own
    // text.
    const QByteArray piece = QByteArray::fromRawData(bytes_.constData() + sent_, count).toBase64();
    script += "kestrumFile.put(" + QString::number(sent_) + ", \"" + QLatin1String(piece) + "\")";
    sent_ += count;
    return script;
  }
  finished_ = true;
  bytes_.clear();
  // A page without kestrumReadBytes is given the file's Base64 text.
  return script + QStringLiteral(R"((() => {
  const bytes = kestrumFile.bytes;
  delete globalThis.kestrumFile;
  if (typeof kestrumReadBytes === 'function') return JSON.stringify(kestrumReadBytes(bytes));
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return JSON.stringify(kestrumRead(btoa(text)));
})())");
}

ReadOutcome readOutcomeOf(const QVariant& answer) {
  static const std::string kUnreadable = "Could not read that Guitar Pro file.";
  if (answer.typeId() != QMetaType::QString) return PlayerError::format(kUnreadable);
  // With exceptions off, bad JSON comes back as a discarded value and ends in the same error as an
  // answer of the wrong type.
  const auto record = nlohmann::json::parse(answer.toString().toStdString(), nullptr, false);
  if (record.is_discarded() || !record.is_object()) return PlayerError::format(kUnreadable);
  try {
    return ImportedScore::fromJson(record);
  } catch (const PlayerError& error) {
    return error;
  }
}

QString GuitarProReader::installedFolder() {
  return dataFolder() + "/assets/gp_reader";
}

GuitarProReader::GuitarProReader(QString folder, std::chrono::milliseconds startLimit, QObject* parent,
                                 std::chrono::milliseconds readFloor)
    : QObject(parent), folder_(std::move(folder)), readFloor_(readFloor) {
  startTimer_.setSingleShot(true);
  startTimer_.setInterval(startLimit);
  connect(&startTimer_, &QTimer::timeout, this, [this] { _failStart("The file reader took too long to start."); });
  readTimer_.setSingleShot(true);
  connect(&readTimer_, &QTimer::timeout, this, [this] { _timeOut(); });
}

GuitarProReader::~GuitarProReader() { dispose(); }

void GuitarProReader::read(QByteArray bytes, std::function<void(ReadOutcome)> done) {
  if (pending_) {
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(PlayerError::state("Another file is still being read.")); },
        Qt::QueuedConnection);
    return;
  }
  pending_ = std::make_unique<Pending>(Pending{std::move(bytes), std::move(done), nullptr});
  ++readId_;
  // Answers always come later, even when they are known at once.
  QMetaObject::invokeMethod(this, [this] {
    // dispose() may have dropped the read before this runs, so pending_ is checked again.
    if (pending_ && pending_->bytes.size() > kLargestGuitarProFile) return _finish(PlayerError::format(kTooLarge));
    _ensurePage();
  }, Qt::QueuedConnection);
}

// Drops a pending read without calling its done.
void GuitarProReader::dispose() {
  pending_.reset();
  ++readId_;
  startTimer_.stop();
  readTimer_.stop();
  _dropPage();
}

void GuitarProReader::_ensurePage() {
  if (!pending_) return;
  // A loaded page is kept between reads, which then skip the start and its time limit.
  if (page_ && ready_) {
    _runRead();
    return;
  }
  if (const QString problem = HiddenWebPage::engineProblem(); !problem.isEmpty()) {
    _finish(PlayerError::format("Could not load the file reader (" + problem.toStdString() + ")."));
    return;
  }
  if (!QDir(folder_).exists()) {
    _finish(PlayerError::format("The Guitar Pro reader files are missing."));
    return;
  }
  page_ = std::make_unique<HiddenWebPage>(folder_);
  connect(page_.get(), &HiddenWebPage::loaded, this, [this] {
    startTimer_.stop();
    ready_ = true;
    _runRead();
  });
  connect(page_.get(), &HiddenWebPage::failed, this, [this](const QString& status) {
    if (ready_) {
      // The page ended after it had started: the next read starts a new one.
      _dropPage();
      return;
    }
    _failStart("Could not load the file reader (" + status.toStdString() + ").");
  });
  startTimer_.start();
  page_->load("/index.html");
}

void GuitarProReader::_runRead() {
  if (!pending_ || !page_) return;
  // Both limits need the file's size, so they are set before the bytes move into the scripts. The
  // timer runs once for the whole read, not anew for each piece.
  readTimer_.start(_readLimit(pending_->bytes.size()));
  page_->setMemoryCeiling(rendererCeiling(pending_->bytes.size()));
  pending_->scripts = std::make_unique<ReadScripts>(std::move(pending_->bytes));
  pending_->bytes.clear();
  _sendNext();
}

void GuitarProReader::_sendNext() {
  ReadScripts& scripts = *pending_->scripts;
  const QString script = scripts.next();
  const bool last = scripts.finished();
  QPointer<GuitarProReader> self = this;
  // The answer may come after this read has ended and another has begun; the number taken here
  // tells them apart.
  const int id = readId_;
  page_->runJavaScript(script, [self, id, last](const QVariant& answer) {
    if (!self || self->readId_ != id || !self->pending_) return;
    if (self->page_ && self->page_->rendererEnded()) {
      // The file drove the page past what it may take; the page goes with it.
      const ReadEnd end = self->page_->passedMemoryCeiling() ? ReadEnd::memoryCeiling : ReadEnd::rendererEnded;
      self->readTimer_.stop();
      ++self->readId_;
      self->_dropPage();
      return self->_finish(PlayerError::format(kDamaged), end);
    }
    if (last) {
      self->readTimer_.stop();
      return self->_finish(readOutcomeOf(answer));
    }
    // Each put script answers true, so anything else means the piece did not arrive and the rest
    // is not sent.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool()) {
      self->readTimer_.stop();
      return self->_finish(PlayerError::format("Could not read that Guitar Pro file."));
    }
    self->_sendNext();
  });
}

RendererMemory GuitarProReader::rendererMemory() const { return page_ ? page_->rendererMemory() : RendererMemory{}; }

qint64 GuitarProReader::rendererCeiling(qsizetype fileBytes) {
  return std::min(kRendererMost, kRendererFloor + kRendererPerFileByte * fileBytes);
}

// Multiplying before dividing lets part of a megabyte count: 524288 bytes add half of
// kReadPerMegabyte to the floor.
std::chrono::milliseconds GuitarProReader::_readLimit(qsizetype bytes) const {
  return readFloor_ + kReadPerMegabyte * bytes / (1024 * 1024);
}

void GuitarProReader::_timeOut() {
  ++readId_;  // the ended script's answer is not this read's any more
  if (page_) page_->endRenderer();
  _dropPage();
  _finish(PlayerError::format(kDamaged), ReadEnd::timeLimit);
}

void GuitarProReader::_finish(ReadOutcome outcome, ReadEnd end) {
  if (!pending_) return;
  // The read is cleared and lastEnd_ set before done runs, so done can start another read or ask
  // how this one ended.
  const auto done = std::move(pending_->done);
  pending_.reset();
  lastEnd_ = end;
  done(std::move(outcome));
}

void GuitarProReader::_failStart(const std::string& message) {
  startTimer_.stop();
  _dropPage();
  _finish(PlayerError::format(message));
}

void GuitarProReader::_dropPage() {
  ready_ = false;
  if (!page_) return;
  // This may run inside one of the page's own signals or answers, so the page goes once control is
  // back in the loop, or with the reader.
  HiddenWebPage* page = page_.release();
  // Without this, a late signal of the old page could stop the timer or drop the page that
  // replaced it.
  disconnect(page, nullptr, this, nullptr);
  page->setParent(this);
  page->deleteLater();
}

}  // namespace kestrum
