#include "platform/whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrum {

namespace {

bool syncToDisk(int handle) {
#ifdef _WIN32
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(handle))) != 0;
#else
  return ::fsync(handle) == 0;
#endif
}

// Qt may call the system again after the failing call; its own error kind and the volume's state
// still tell a full or read-only disk when the number no longer does.
FileWrite failed(int systemError, QFileDevice::FileError kind, const QString& folder) {
  if (kind == QFileDevice::ResourceError) systemError = ENOSPC;
  if (systemError != ENOSPC && systemError != EROFS) {
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.isReady() && volume.isReadOnly()) systemError = EROFS;
    else if (volume.isValid() && volume.isReady() && volume.bytesAvailable() == 0) systemError = ENOSPC;
  }
  return {false, writeFailureReason(systemError, folder)};
}

}  // namespace

QString writeFailureReason(int systemError, const QString& folder) {
  switch (systemError) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return QStringLiteral("the disk is full");
    case EROFS:
      return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
      return QStringLiteral("Kestrum may not write to %1").arg(QDir::toNativeSeparators(folder));
    case EIO:
      return QStringLiteral("the disk reported an error");
    case 0:
      return QStringLiteral("the system gave no reason");
    default:
      return QStringLiteral("the system said \"%1\"").arg(QString::fromLocal8Bit(std::strerror(systemError)));
  }
}

FileWrite writeWholeFile(const QString& path, const QByteArray& content) {
  const QString folder = QFileInfo(path).absolutePath();
  errno = 0;
  if (!QDir().mkpath(folder)) {
    if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir()) return {false, QStringLiteral("a file is in the way of its folder")};
    return failed(errno, QFileDevice::NoError, QFileInfo(folder).absolutePath());
  }
  if (QFileInfo(path).isDir()) return {false, QStringLiteral("a folder is in the way of the file")};
  // Unbuffered, so that a write the disk refuses fails at once: a buffered one would fail only
  // when the file is closed, after the point where QSaveFile still notices.
  QSaveFile file(path);
  errno = 0;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(errno, file.error(), folder);
  errno = 0;
  if (file.write(content) != content.size() || !file.flush()) {
    const int error = errno;
    const QFileDevice::FileError kind = file.error();
    file.cancelWriting();
    return failed(error, kind, folder);
  }
  errno = 0;
  if (!syncToDisk(file.handle())) {
    const int error = errno;
    const QFileDevice::FileError kind = file.error();
    file.cancelWriting();
    return failed(error, kind, folder);
  }
  errno = 0;
  if (!file.commit()) return failed(errno, file.error(), folder);
  return {};
}

}  // namespace kestrum
