#include "host/main_window.h"

#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kestrum_app.h"
#include "app/window_place.h"

namespace kestrum {

MainWindow::MainWindow(std::unique_ptr<KestrumApp> app) : app_(app.release()) {
  setWindowTitle(QStringLiteral("kestrum"));
  // Where the player left it; 1280 × 720 logical pixels (Qt scales them for the monitor) at first.
  shownState_ = restorePlace(*this, app_->store().window(), QSize(1280, 720));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(app_);
}

MainWindow::~MainWindow() {
  // Kept for the next start; the store writes it before it goes with the application.
  if (ready_) app_->store().setWindow(placeOf(*this));
  // The application's screens release their devices and channels before the host's side goes.
  delete app_;
}

void MainWindow::showWhenReady() {
  // Once the event loop runs, pending layouts and polishes are done; one off-screen frame warms
  // the fonts and painters, then the window shows with a full first frame.
  QTimer::singleShot(0, this, [this] {
    grab();
    if (shownState_ != Qt::WindowNoState) setWindowState(shownState_);
    show();
    ready_ = true;
  });
}

void MainWindow::bringToFront() {
  if (!ready_) return;  // it is about to show itself, in front
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace kestrum
