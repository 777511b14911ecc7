#include "platform/frame_ticker.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kestrum {

namespace {
int frameIntervalMs() {
  double hz = 60;
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->refreshRate() >= 24)
    hz = screen->refreshRate();
  return std::max(1, static_cast<int>(std::lround(1000.0 / hz)));
}
}  // namespace

FrameTicker::FrameTicker(Tick onTick, QObject* parent) : QObject(parent), onTick_(std::move(onTick)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(frameIntervalMs());
  connect(&timer_, &QTimer::timeout, this,
          [this] { onTick_(std::chrono::duration_cast<Micros>(std::chrono::nanoseconds(elapsed_.nsecsElapsed()))); });
}

void FrameTicker::start() {
  if (timer_.isActive()) return;
  elapsed_.start();
  timer_.start();
}

void FrameTicker::stop() { timer_.stop(); }

}  // namespace kestrum
