#pragma once

#include <optional>
#include <string>

#include "core/music/run_record.h"

namespace kestrum {

// When the speed trainer moves the speed, all in one place.
struct SpeedTrainerParams {
  // Passes in a row, at one speed, with every moment on time before the speed rises a step.
  int cleanPassesToRise = 3;
  // A pass with less than this share of its moments on time is poor: the speed falls a step.
  double poorShareBelow = 0.6;
};

// Moves a loop's speed with the playing: up a step of 5 % after enough clean passes in a row (up to
// 100 %), down a step after a poor pass (down to 50 %). A pass in which nothing was heard, or one
// neither clean nor poor, starts the row again; so does a pass at another speed than the one before.
class SpeedTrainer {
 public:
  explicit SpeedTrainer(SpeedTrainerParams params = {}) : params_(params) {}

  // A pass of the loop is complete: the speed to go on at when it changes.
  std::optional<double> passEnded(const PassScore& pass);
  // The loop or the song changed: the row starts again.
  void reset();
  int cleanInARow() const { return cleanInARow_; }
  const SpeedTrainerParams& params() const { return params_; }

  static bool clean(const PassScore& pass);
  bool poor(const PassScore& pass) const;

 private:
  SpeedTrainerParams params_;
  int cleanInARow_ = 0;
  std::optional<double> rowSpeed_;
};

// What the player is told when the trainer moved the speed from one step to another:
// "Speed up to 80 %: 3 clean passes in a row." or "Speed down to 75 %: under 60 % on time in that pass."
std::string trainedSpeedText(double from, double to, const SpeedTrainerParams& params);
// What the trainer does, for its switch's tooltip.
std::string speedTrainerTip(const SpeedTrainerParams& params);

}  // namespace kestrum
