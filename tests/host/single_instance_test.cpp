#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace kestrum {
namespace {

// The child half of the next test: one start of Kestrum, as far as being the one goes. The one
// that runs waits to be asked to come forward (or gives up after a while).
TEST(SingleInstanceChild, StartsOnce) {
  const QString name = qEnvironmentVariable("KESTRUM_INSTANCE_CHILD");
  if (name.isEmpty()) GTEST_SKIP() << "started by TwoStartsAtOnceLeaveOneRunningThatIsAskedForward";
  SingleInstance instance(name);
  if (!instance.claim()) {
    std::printf("handed over\n");
    return;
  }
  std::printf("running\n");
  std::fflush(stdout);
  bool asked = false;
  instance.onAsked([&] {
    asked = true;
    QCoreApplication::quit();
  });
  QTimer::singleShot(15000, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  std::printf(asked ? "asked forward\n" : "never asked\n");
}

QProcess* startChild(const QString& name, const QString& runtime) {
  auto* child = new QProcess;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRUM_INSTANCE_CHILD", name);
  env.insert("XDG_RUNTIME_DIR", runtime);
  child->setProcessEnvironment(env);
  child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.StartsOnce"});
  return child;
}

QString outputOf(QProcess& child) {
  child.waitForFinished(30000);
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  QString said;
  for (const char* line : {"handed over", "running", "asked forward", "never asked"})
    if (out.contains(line)) said += QString(line) + ";";
  return said;
}

// Reads the child's output until it says what or ends.
QByteArray readUntil(QProcess& child, const char* what) {
  QByteArray out;
  while (!out.contains(what) && (child.waitForReadyRead(10000) || child.bytesAvailable() > 0)) out += child.readAllStandardOutput();
  return out;
}

TEST(SingleInstance, TwoStartsAtOnceLeaveOneRunningThatIsAskedForward) {
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString name = instanceName(runtime.path() + "/home/.local/share/kestrum");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<QProcess> a(startChild(name, runtime.path()));
    std::unique_ptr<QProcess> b(startChild(name, runtime.path()));
    QStringList said = {outputOf(*a), outputOf(*b)};
    said.sort();
    EXPECT_EQ(said, (QStringList{"handed over;", "running;asked forward;"}));
  }
  // A start whose folder differs is another player's Kestrum, and runs beside it.
  EXPECT_NE(instanceName(runtime.path() + "/home/.local/share/kestrum"), instanceName(runtime.path() + "/other"));
}

// A Kestrum killed with its lock held leaves the lock and the socket file; the next start runs.
TEST(SingleInstance, ADeadOwnersLockIsTakenOver) {
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString name = instanceName(runtime.path() + "/dead");
  std::unique_ptr<QProcess> first(startChild(name, runtime.path()));
  ASSERT_TRUE(readUntil(*first, "running").contains("running"));
  first->kill();
  first->waitForFinished();
  ASSERT_TRUE(QFile::exists(runtime.path() + "/" + name + ".lock"));
  std::unique_ptr<QProcess> next(startChild(name, runtime.path()));
  EXPECT_TRUE(readUntil(*next, "running").contains("running"));
  next->kill();
  next->waitForFinished();
}

}  // namespace
}  // namespace kestrum
