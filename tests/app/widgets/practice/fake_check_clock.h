#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/audio/guitar_ear.h"
#include "app/widgets/practice/timing_check_dialog.h"

namespace kestrum::testing {

// Frames and time that the test hands out; the state outlives the clock, which the dialog owns.
class FakeCheckClock final : public CheckClock {
 public:
  struct State {
    Frame onFrame;
    bool running = false;
    double nowMs = 1000;  // the monotonic clock, independent of the frames' count from zero
  };

  explicit FakeCheckClock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void start(Frame onFrame) override {
    state_->onFrame = std::move(onFrame);
    state_->running = true;
  }
  void stop() override { state_->running = false; }
  double nowMs() const override { return state_->nowMs; }

 private:
  std::shared_ptr<State> state_;
};

inline constexpr double kCheckFrameMs = 15;  // 600 ms is a whole number of frames: clicks fall on the beat
inline constexpr double kHeardAfterMs = 3;   // how long after the stroke the ear reports a note

// A player along a started check: frames every 15 ms until untilMs, and a note reported through the
// ear 3 ms after each stroke; atFrame runs before each frame. Times count from the first click heard,
// which the fake engine (an output without latency) plays TimingCheck::kLeadMs after the start.
inline void playAlong(FakeCheckClock::State& clock, GuitarEar& ear, std::vector<double> struckMs, double untilMs,
                      const std::function<void(double)>& atFrame = {}) {
  std::sort(struckMs.begin(), struckMs.end());
  const double base = clock.nowMs + TimingCheck::kLeadMs;
  std::size_t next = 0;
  for (double t = -TimingCheck::kLeadMs; t <= untilMs && clock.running; t += kCheckFrameMs) {
    for (; next < struckMs.size() && struckMs[next] + kHeardAfterMs < t; ++next) {
      clock.nowMs = base + struckMs[next] + kHeardAfterMs;
      if (ear.onPluck) ear.onPluck(Pluck{64}, kHeardAfterMs);
    }
    clock.nowMs = base + t;
    if (atFrame) atFrame(t);
    if (clock.running) clock.onFrame(t + TimingCheck::kLeadMs);
  }
}

// Strokes offsetMs after the clicks first to last (0 to 11; 4 to 11 are measured).
inline std::vector<double> strokesOnClicks(double offsetMs, int first = 4, int last = 11) {
  std::vector<double> times;
  for (int click = first; click <= last; ++click) times.push_back(click * 600 + offsetMs);
  return times;
}

}  // namespace kestrum::testing
