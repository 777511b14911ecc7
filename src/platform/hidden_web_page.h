#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>

class QWebEngineProfile;

namespace kestrum {

// Call once before the QApplication is made: registers the scheme local pages are served under and
// sets up Chromium for this process, with every page's script heap held to kScriptHeapMegabytes.
void prepareWebEngine();

// A script that builds data without end fails at this heap size instead of taking the machine with it,
// also while nothing watches it (see setMemoryCeiling).
inline constexpr int kScriptHeapMegabytes = 2048;

// What a page's render process holds in memory, from the system's own account of it.
struct RendererMemory {
  qint64 residentBytes = 0;  // now
  qint64 peakBytes = 0;      // the most it ever held
};

// A web page that is never shown and serves one local folder under its own secure origin. It
// reaches nothing else: requests to any other scheme or host are blocked, popups and navigation
// away are refused. Each page has its own off-the-record profile, so nothing is kept on disk.
class HiddenWebPage : public QObject {
  Q_OBJECT

 public:
  explicit HiddenWebPage(const QString& folder, QObject* parent = nullptr);
  ~HiddenWebPage() override;

  // Why no page can start here, e.g. "QtWebEngineProcess not found"; empty when nothing is missing.
  // Qt ends the whole program when its engine process is missing, so ask before making a page.
  static QString engineProblem();

  // Where a file of the folder is served, e.g. urlOf("/index.html").
  static QUrl urlOf(const QString& path);

  void load(const QString& path);
  // Runs the script in the page; done gets the value of its last expression, or an invalid
  // QVariant when the script threw or the page went away first. done runs at most once.
  void runJavaScript(const QString& script, std::function<void(const QVariant&)> done);
  // Every request the page tried that was not its own folder, oldest first.
  QStringList blockedUrls() const;
  // The process that runs the page's scripts; 0 before it started.
  qint64 renderProcessId() const;
  // Ends the process that runs the page's scripts, e.g. one caught in a script that never returns.
  // Scripts still running answer with an invalid QVariant and failed() follows, as for any ended
  // renderer; the page is of no further use.
  void endRenderer();
  // While scripts run, the renderer is watched and ended as by endRenderer() once it holds more than
  // bytes; 0 watches nothing. Its heap limit stops most runaway scripts, but not what they keep
  // outside it (array buffers, strings on their way in).
  void setMemoryCeiling(qint64 bytes);
  // The renderer has ended, for whatever reason.
  bool rendererEnded() const { return ended_; }
  // The renderer was ended for passing the memory ceiling.
  bool passedMemoryCeiling() const { return passedCeiling_; }
  // All zero when the renderer is not running or the system does not tell.
  RendererMemory rendererMemory() const;

 signals:
  // The first load of the page completed.
  void loaded();
  // Loading failed, or the page's render process ended; status says how.
  void failed(const QString& status);

 private:
  class Page;
  class FolderHandler;
  class Interceptor;

  void onLoadingChanged(bool succeeded, const QString& status);
  void watchMemory();

  // Declared in the order they must be made; the page goes before its profile.
  std::unique_ptr<FolderHandler> handler_;
  std::unique_ptr<Interceptor> interceptor_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<Page> page_;
  std::map<int, std::function<void(const QVariant&)>> calls_;  // scripts still running
  int nextCallId_ = 0;
  bool loaded_ = false;
  qint64 memoryCeiling_ = 0;
  bool passedCeiling_ = false;
  bool ended_ = false;
  QTimer memoryWatch_;
};

}  // namespace kestrum
