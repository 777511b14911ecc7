#include "platform/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace kestrum {

namespace {

class NativeFileDialog : public FileDialog {
 public:
  void openFile(QWidget* parent, const QString& title, const QString& filterName, const QStringList& extensions,
                std::function<void(std::optional<QString>)> done) override {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QString& extension : extensions) patterns << "*." + extension;
    dialog->setNameFilter(filterName + " (" + patterns.join(' ') + ")");
    // A folder that is gone opens the platform's own choice rather than an empty view.
    if (!folder_->isEmpty() && QFileInfo(*folder_).isDir()) dialog->setDirectory(*folder_);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [folder = std::weak_ptr<QString>(folder_), dialog, done = std::move(done)](int result) {
      const QList<QUrl> chosen = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
      // Only the first file counts, and only when it lies in the file system.
      if (chosen.isEmpty() || !chosen.first().isLocalFile()) {
        done(std::nullopt);
        return;
      }
      const QString path = chosen.first().toLocalFile();
      if (auto kept = folder.lock()) *kept = QFileInfo(path).absolutePath();
      done(path);
    });
    dialog->open();
  }
};

}  // namespace

std::unique_ptr<FileDialog> makeNativeFileDialog() { return std::make_unique<NativeFileDialog>(); }

}  // namespace kestrum
