#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kestrum {

// Calls back once per display frame while started, with the time since it was started: a precise
// timer at the primary screen's refresh rate (60 Hz when the screen does not say).
class FrameTicker : public QObject {
  Q_OBJECT

 public:
  using Micros = std::chrono::microseconds;
  using Tick = std::function<void(Micros elapsed)>;

  explicit FrameTicker(Tick onTick, QObject* parent = nullptr);

  // Elapsed time starts again from zero on every start.
  void start();
  void stop();
  bool isActive() const { return active_; }

 private:
  void scheduleNext(std::int64_t nowNs);

  Tick onTick_;
  double periodMs_;
  bool active_ = false;
  std::int64_t frame_ = 0;
  QTimer timer_;
  QElapsedTimer elapsed_;
};

}  // namespace kestrum
