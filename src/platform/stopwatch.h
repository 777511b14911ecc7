#pragma once

#include <QElapsedTimer>
#include <cstdint>

namespace kestrum {

// Monotonic time in microseconds since the stopwatch was made.
class Stopwatch {
 public:
  Stopwatch() { timer_.start(); }
  std::int64_t elapsedUs() const { return timer_.nsecsElapsed() / 1000; }
  double elapsedMs() const { return timer_.nsecsElapsed() / 1e6; }

 private:
  QElapsedTimer timer_;
};

}  // namespace kestrum
