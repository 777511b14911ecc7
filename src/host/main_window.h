#pragma once

#include <QWidget>
#include <memory>

namespace kestrum {

class KestrumApp;

// The program's one window, titled "kestrum", holding the application's root. It opens where it
// was closed, at the same size and maximised or full screen as it was.
class MainWindow : public QWidget {
 public:
  explicit MainWindow(std::unique_ptr<KestrumApp> app);
  ~MainWindow() override;

  // Lays out and draws the first frame off screen, then shows the window, so it never appears blank.
  void showWhenReady();
  // Shown, not minimised, raised and active: another start asked for this window.
  void bringToFront();

 private:
  KestrumApp* app_;
  bool ready_ = false;  // shown once its first frame was drawn
  Qt::WindowStates shownState_;  // maximised or full screen, as it was left
};

}  // namespace kestrum
