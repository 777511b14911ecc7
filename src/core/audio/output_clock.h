#pragma once

#include <cstdint>
#include <optional>

namespace kestrum {

// When each frame of an output is heard, from the output's own reports at its pulls: frame n is heard
// at originUs() + n * 1e6 / sampleRate. The reports jitter (a sound server corrects its interpolated
// time by a millisecond or two now and then) while the output itself plays its frames evenly, so the
// clock moves only as fast as a device's crystal can drift from the steady clock, and so sounds placed
// on it lie at exact sample distances. It takes a report as it comes only where the output has fallen
// behind: while it settles after it ran dry (it said so, or it had nothing left to play) or started,
// and when a report lies farther off than the clock is meant to keep to.
class OutputClock {
 public:
  // Throws std::invalid_argument for a sample rate below 1 Hz.
  explicit OutputClock(int sampleRateHz);

  // The output ran dry (or starts): until settleUs more of output has been pulled, its reports are
  // taken as they come, as they catch up with what it played meanwhile.
  void ranDry(std::int64_t settleUs);

  // A pull of `frames` at nowUs (µs, steady clock) whose first frame the output says is heard
  // heardInUs from now. Gives when that first frame is heard on this clock.
  double pulled(std::int64_t nowUs, std::int64_t heardInUs, std::int64_t frames);

  // None before the first pull.
  std::optional<double> originUs() const { return originUs_; }
  std::int64_t framesPulled() const { return frames_; }
  int sampleRate() const { return sampleRate_; }

  // Audio crystals keep within about ±100 ppm of their rate; twice that bounds how fast the clock
  // follows reports that disagree with it.
  static constexpr double kDriftPpm = 200;
  // A report farther off than this is taken at once: the output slipped without saying so. Below
  // it, a sound is neither heard nor seen off its moment.
  static constexpr double kKeepWithinUs = 3000;

 private:
  int sampleRate_;
  std::optional<double> originUs_;
  std::int64_t frames_ = 0;
  std::int64_t lastPullUs_ = 0;
  std::int64_t settleLeftUs_ = 0;
};

}  // namespace kestrum
