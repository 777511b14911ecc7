#include "platform/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrum {

QString dataFolder() {
  const QString program = QCoreApplication::applicationDirPath();
  const QString beside = program + "/data";
  if (QFileInfo(beside).isDir()) return beside;
  const QString installed = QDir::cleanPath(program + "/../share/kestrum");
  if (QFileInfo(installed).isDir()) return installed;
  return beside;  // neither: the reader's and the fonts' own checks say what is missing
}

}  // namespace kestrum
