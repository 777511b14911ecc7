#include "platform/hidden_web_page.h"

#include <signal.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <chrono>
#include <mutex>

namespace kestrum {

namespace {

Q_LOGGING_CATEGORY(pageConsole, "kestrum.webpage.console", QtWarningMsg)

constexpr char kScheme[] = "kestrum";
// A name under the reserved .test domain can never be a real host.
constexpr char kHost[] = "page.kestrum.test";

bool isOwn(const QUrl& url) { return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost); }

QByteArray mimeOf(const QString& file) {
  const QString suffix = QFileInfo(file).suffix().toLower();
  if (suffix == "html" || suffix == "htm") return "text/html";
  if (suffix == "js") return "text/javascript";
  if (suffix == "json") return "application/json";
  if (suffix == "css") return "text/css";
  return "application/octet-stream";
}

// Often enough that a script filling memory as fast as it can passes the ceiling by little.
constexpr std::chrono::milliseconds kMemoryWatchPeriod{10};

// The resident and peak sizes in a process's /proc status; zero where the system does not tell.
RendererMemory memoryOf(qint64 pid) {
  RendererMemory memory;
#ifdef __linux__
  if (pid <= 0) return memory;
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return memory;
  const auto kilobytes = [](const QByteArray& line) {
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
  };
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) memory.residentBytes = kilobytes(line);
    if (line.startsWith("VmHWM:")) memory.peakBytes = kilobytes(line);
  }
#else
  (void)pid;
#endif
  return memory;
}

template <class Enum>
QString nameOf(Enum value) {
  return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}

}  // namespace

void prepareWebEngine() {
  if (!QWebEngineUrlScheme::schemeByName(kScheme).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
  // Chromium refuses to start as root unless its sandbox is off. Only then is it switched off; the
  // pages run nothing but our own files and cannot reach the network.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // A page without a view counts as a background tab, whose renderer Chromium runs at a lower
  // priority; the player is waiting for what these pages do.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--disable-renderer-backgrounding")) flags += " --disable-renderer-backgrounding";
  // Script flags given from outside are taken as they are.
  if (!flags.contains("--js-flags")) flags += " --js-flags=--max-old-space-size=" + QByteArray::number(kScriptHeapMegabytes);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Serves the files of one folder, and nothing outside it, to GET requests for the page's host.
class HiddenWebPage::FolderHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit FolderHandler(const QString& folder) : folder_(folder) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET" || !isOwn(job->requestUrl())) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QString file = fileFor(job->requestUrl().path(QUrl::FullyDecoded));
    QFile source(file);
    if (file.isEmpty() || !source.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* body = new QBuffer(job);
    body->setData(source.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mimeOf(file), body);
  }

 private:
  // The canonical file for a URL path, or nothing when it is missing or lies outside the folder.
  QString fileFor(const QString& path) const {
    const QString root = QDir(folder_).canonicalPath();
    if (root.isEmpty()) return {};
    const QFileInfo info(root + QDir::cleanPath("/" + path));
    const QString file = info.canonicalFilePath();
    if (file.isEmpty() || !file.startsWith(root + "/") || !info.isFile()) return {};
    return file;
  }

  QString folder_;
};

class HiddenWebPage::Interceptor : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (isOwn(info.requestUrl())) return;
    info.block(true);
    std::lock_guard lock(mutex_);
    blocked_.append(info.requestUrl().toString());
  }

  QStringList blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList blocked_;
};

class HiddenWebPage::Page : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return isOwn(url); }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    qCDebug(pageConsole) << source << line << message;
  }
};

HiddenWebPage::HiddenWebPage(const QString& folder, QObject* parent)
    : QObject(parent),
      handler_(std::make_unique<FolderHandler>(folder)),
      interceptor_(std::make_unique<Interceptor>()),
      profile_(std::make_unique<QWebEngineProfile>()) {
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  profile_->setUrlRequestInterceptor(interceptor_.get());
  profile_->installUrlSchemeHandler(kScheme, handler_.get());

  page_ = std::make_unique<Page>(profile_.get());
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);

  connect(page_.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (!isOwn(info.url())) return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) onLoadingChanged(true, {});
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
      const QString status = info.errorString().isEmpty() ? QString::number(info.errorCode()) : info.errorString();
      onLoadingChanged(false, status);
    }
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) onLoadingChanged(false, "stopped");
  });
  connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            // Scripts still running in the ended process will never answer. A callback may let go of
            // this page, so it is checked again afterwards.
            memoryWatch_.stop();
            ended_ = true;
            QPointer<HiddenWebPage> self = this;
            auto calls = std::move(calls_);
            calls_.clear();
            for (auto& [id, done] : calls) done(QVariant());
            if (!self) return;
            if (passedCeiling_) {
              emit failed(QString("render process passed its memory ceiling of %1 MB").arg(memoryCeiling_ >> 20));
            } else {
              emit failed(QString("render process %1, exit code %2").arg(nameOf(status)).arg(exitCode));
            }
          });
  memoryWatch_.setInterval(kMemoryWatchPeriod);
  memoryWatch_.setTimerType(Qt::PreciseTimer);
  connect(&memoryWatch_, &QTimer::timeout, this, &HiddenWebPage::watchMemory);
}

HiddenWebPage::~HiddenWebPage() {
  // Callbacks of scripts still running must not reach a page that is going away.
  calls_.clear();
  page_.reset();
}

QString HiddenWebPage::engineProblem() {
  // Where Qt itself looks: only the named path when one is given, else beside Qt and the program.
  const QString name = QStringLiteral("QtWebEngineProcess");
  QStringList candidates;
  const QString named = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!named.isEmpty()) {
    candidates << named;
  } else {
    candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/" + name
               << QCoreApplication::applicationDirPath() + "/" + name;
  }
  for (const QString& candidate : candidates) {
    if (QFileInfo::exists(candidate)) return {};
  }
  return name + " not found";
}

QUrl HiddenWebPage::urlOf(const QString& path) {
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kHost);
  url.setPath(path.startsWith('/') ? path : "/" + path);
  return url;
}

void HiddenWebPage::load(const QString& path) { page_->load(urlOf(path)); }

void HiddenWebPage::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
  const int id = nextCallId_++;
  calls_.emplace(id, std::move(done));
  if (memoryCeiling_ > 0 && !memoryWatch_.isActive()) memoryWatch_.start();
  QPointer<HiddenWebPage> self = this;
  page_->runJavaScript(script, [self, id](const QVariant& value) {
    if (!self) return;
    const auto call = self->calls_.find(id);
    if (call == self->calls_.end()) return;
    auto done = std::move(call->second);
    self->calls_.erase(call);
    if (self->calls_.empty()) self->memoryWatch_.stop();
    done(value);
  });
}

void HiddenWebPage::setMemoryCeiling(qint64 bytes) {
  memoryCeiling_ = bytes;
  if (bytes <= 0) memoryWatch_.stop();
  else if (!calls_.empty()) memoryWatch_.start();
}

RendererMemory HiddenWebPage::rendererMemory() const { return memoryOf(page_->renderProcessPid()); }

void HiddenWebPage::watchMemory() {
  if (memoryCeiling_ <= 0 || passedCeiling_) return;
  if (rendererMemory().residentBytes <= memoryCeiling_) return;
  passedCeiling_ = true;
  memoryWatch_.stop();
  endRenderer();
}

QStringList HiddenWebPage::blockedUrls() const { return interceptor_->blocked(); }

qint64 HiddenWebPage::renderProcessId() const { return page_->renderProcessPid(); }

void HiddenWebPage::endRenderer() {
  const qint64 pid = page_->renderProcessPid();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void HiddenWebPage::onLoadingChanged(bool succeeded, const QString& status) {
  if (loaded_) return;
  if (succeeded) {
    loaded_ = true;
    emit loaded();
  } else {
    emit failed(status);
  }
}

}  // namespace kestrum
