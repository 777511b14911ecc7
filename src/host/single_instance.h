#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace kestrum {

// One Kestrum per user and data folder. The first start holds a lock file in the runtime folder
// and serves a local socket beside it; a later start finds the lock taken, asks the first one
// through the socket to come to the front, and ends.
class SingleInstance : public QObject {
 public:
  // name: the same for every start that shares a data folder (see instanceName).
  explicit SingleInstance(QString name);
  ~SingleInstance() override;

  // True when this start is the one to run: it took the lock (a dead owner's lock is taken over),
  // or the owner could not be reached within a few seconds and two must run. False once the
  // running one has been asked to come forward.
  bool claim();
  // Called on the running one when a later start asks it to come forward.
  void onAsked(std::function<void()> asked) { asked_ = std::move(asked); }

 private:
  bool askRunning();
  void serve();

  QString name_;
  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  std::function<void()> asked_;
};

// "kestrum-" and a short hash of the data folder: players (and tests) with another home are others.
QString instanceName(const QString& dataFolder);

}  // namespace kestrum
