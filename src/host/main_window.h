#pragma once

#include <QWidget>
#include <memory>

namespace kestrum {

class KestrumApp;

// The program's one window, titled "kestrum", holding the application's root.
class MainWindow : public QWidget {
 public:
  explicit MainWindow(std::unique_ptr<KestrumApp> app);
  ~MainWindow() override;

  // Lays out and draws the first frame off screen, then shows the window, so it never appears blank.
  void showWhenReady();

 private:
  KestrumApp* app_;
};

}  // namespace kestrum
