#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

namespace kestrum {

// A real 1 MB file system (tmpfs) of the test's own, that can be filled to the last byte or made
// read-only. Mounting needs root; without it, mounted() is false and the test skips.
class SmallDisk {
 public:
  SmallDisk() {
    path_ = dir_.path() + "/disk";
    QDir().mkpath(path_);
    mounted_ = ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::string whyNot() const { return "cannot mount a small tmpfs: " + why_; }
  const QString& path() const { return path_; }

  // Writes a filler file until the disk refuses another byte.
  void fill() {
    QFile filler(path_ + "/filler");
    filler.open(QIODevice::Append | QIODevice::Unbuffered);
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    while (filler.write("f", 1) == 1) {
    }
  }
  void free() { QFile::remove(path_ + "/filler"); }
  bool setReadOnly(bool on) {
    return ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | (on ? MS_RDONLY : 0), "size=1m") == 0;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  bool mounted_ = false;
  std::string why_;
};

inline QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace kestrum
