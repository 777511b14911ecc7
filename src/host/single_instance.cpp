#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace kestrum {

namespace {

constexpr char kAsk[] = "front\n";
// How long a later start keeps trying to reach a running one that holds the lock but does not
// answer yet (it may be starting up itself).
constexpr int kReachMs = 10000;

QString runtimeFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  QDir().mkpath(folder);
  return folder;
}

}  // namespace

QString instanceName(const QString& dataFolder) {
  const QByteArray hash = QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("kestrum-") + QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_) lock_->unlock();
}

bool SingleInstance::claim() {
  // Found once: the retries below ask through the same socket many times a second.
  const QDir folder(runtimeFolder());
  socketPath_ = folder.filePath(name_ + ".socket");
  lock_ = std::make_unique<QLockFile>(folder.filePath(name_ + ".lock"));
  const QDeadlineTimer deadline(kReachMs);
  for (;;) {
    // A lock whose owner is gone (killed) is stale and taken over.
    if (lock_->tryLock(0)) {
      serve();
      return true;
    }
    if (askRunning()) return false;
    if (deadline.hasExpired()) {
      qWarning("Kestrum: another Kestrum holds %s but does not answer; starting anyway", qPrintable(lock_->fileName()));
      lock_.reset();
      return true;
    }
    QThread::msleep(50);
  }
}

bool SingleInstance::askRunning() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(500)) return false;
  socket.write(kAsk);
  if (!socket.waitForBytesWritten(1000)) return false;
  // The running one answers once it has heard, so this start ends only after it was told.
  return socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
}

void SingleInstance::serve() {
  // The lock is ours, so a socket file left there is a dead owner's.
  QLocalServer::removeServer(socketPath_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath_)) {
    qWarning("Kestrum: cannot serve %s: %s", qPrintable(socketPath_), qPrintable(server_.errorString()));
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() != kAsk) return socket->disconnectFromServer();
        socket->write("ok\n");
        socket->flush();
        if (asked_) asked_();
      });
    }
  });
}

}  // namespace kestrum
