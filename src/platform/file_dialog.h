#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrum {

// Asks the player for one file to open.
class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Shows the dialog over parent without blocking. done gets the chosen file's path, or none when
  // the player cancelled or picked something that is no local file; it is not called when parent
  // goes away first.
  virtual void openFile(QWidget* parent, const QString& title, const QString& filterName,
                        const QStringList& extensions, std::function<void(std::optional<QString>)> done) = 0;
  // The folder the dialog opens in (empty: the platform's choice), and after a file was chosen,
  // that file's folder.
  void setFolder(const QString& folder) { *folder_ = folder; }
  const QString& folder() const { return *folder_; }

 protected:
  // Shared with an open dialog's answer, which may come when this is gone.
  std::shared_ptr<QString> folder_ = std::make_shared<QString>();
};

// The platform's own open dialog where it has one, else Qt's.
std::unique_ptr<FileDialog> makeNativeFileDialog();

}  // namespace kestrum
