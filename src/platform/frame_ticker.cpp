#include "platform/frame_ticker.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kestrum {

namespace {
double framePeriodMs() {
  double hz = 60;
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->refreshRate() >= 24)
    hz = screen->refreshRate();
  return 1000.0 / hz;
}
}  // namespace

FrameTicker::FrameTicker(Tick onTick, QObject* parent)
    : QObject(parent), onTick_(std::move(onTick)), periodMs_(framePeriodMs()) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    const std::int64_t nowNs = elapsed_.nsecsElapsed();
    scheduleNext(nowNs);
    onTick_(std::chrono::duration_cast<Micros>(std::chrono::nanoseconds(nowNs)));
  });
}

void FrameTicker::start() {
  if (active_) return;
  active_ = true;
  elapsed_.start();
  frame_ = 0;
  scheduleNext(0);
}

void FrameTicker::stop() {
  active_ = false;
  timer_.stop();
}

void FrameTicker::scheduleNext(std::int64_t nowNs) {
  if (!active_) return;
  // Each tick aims at its own slot on the display's period, so whole-millisecond timers average
  // out to the true rate; a late tick skips the slots it missed. Never before its slot: a moment that
  // falls on a slot (a beat at 100 per minute is every 36th frame at 60 Hz) would otherwise be seen
  // on that frame or a whole frame later, as the rounding fell.
  const double nowMs = nowNs / 1e6;
  frame_ = std::max(frame_ + 1, static_cast<std::int64_t>(std::floor(nowMs / periodMs_)) + 1);
  timer_.start(std::max(1, static_cast<int>(std::ceil(frame_ * periodMs_ - nowMs))));
}

}  // namespace kestrum
