/*
 * Keeps page files in a temporary directory that is removed together with the object, so a web
 * page under test has a real folder to load from.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>
#include <utility>

namespace kestrum {

// A throw-away folder of page files for one test.
class PageFolder {
 public:
  PageFolder(std::initializer_list<std::pair<QString, QByteArray>> files = {}) {
    for (const auto& [name, content] : files) write(name, content);
  }

  void write(const QString& name, const QByteArray& content) const {
    const QString path = QDir(dir_.path()).filePath(name);
    // Creates the parent folder first, as for sub/tool.js; without it the file could not be
    // opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
  }

  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

}  // namespace kestrum
