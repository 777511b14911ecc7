/*
 * Decides after each loop pass whether the speed should move, and words the messages about it. The
 * trainer changes no speed itself: passEnded() returns the new one for the caller to apply.
 * Between passes it remembers the length of the clean row and the speed it was played at.
 */
#include "core/music/speed_trainer.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {

// The run's own steps, so a trained speed is one the player could have chosen.
double stepped(double speed, int step) {
  const double steps = PracticeRun::kSpeedStepsPerWhole;
  // Rounds to a whole step before moving, then clamps: with 5 % steps, 0.8 and +1 give 0.85.
  return std::clamp((std::round(speed * steps) + step) / steps, PracticeRun::kSlowestSpeed, PracticeRun::kFastestSpeed);
}

}  // namespace

bool SpeedTrainer::clean(const PassScore& pass) {
  const RunSummary& c = pass.counts;
  // A pass with strays but no judged moments has all counts at zero, so onTime > 0 keeps it from
  // being clean. Strays beside on-time notes do not spoil a pass.
  return c.onTime > 0 && c.early == 0 && c.late == 0 && c.missed == 0;
}

bool SpeedTrainer::poor(const PassScore& pass) const { return pass.onTimeShare() < params_.poorShareBelow; }

void SpeedTrainer::reset() {
  cleanInARow_ = 0;
  rowSpeed_.reset();
}

std::optional<double> SpeedTrainer::passEnded(const PassScore& pass) {
  if (!pass.heard()) {
    reset();
    return std::nullopt;
  }
  if (rowSpeed_ != pass.speed) cleanInARow_ = 0;
  rowSpeed_ = pass.speed;
  std::optional<double> next;
  if (clean(pass)) {
    // Returns early to keep the row; the other ways on from here clear it.
    if (++cleanInARow_ < params_.cleanPassesToRise) return std::nullopt;
    next = stepped(pass.speed, +1);
  } else if (poor(pass)) {
    next = stepped(pass.speed, -1);
  }
  cleanInARow_ = 0;
  // At the fastest or slowest speed the clamp can give back the same speed, which is reported as
  // no change.
  if (!next || *next == pass.speed) return std::nullopt;
  return next;
}

std::string speedTrainerTip(const SpeedTrainerParams& params) {
  return "Speed trainer: while looping, 5 % faster after " + std::to_string(params.cleanPassesToRise) +
         " clean passes (every note on time), 5 % slower after a pass under " +
         std::to_string(std::lround(params.poorShareBelow * 100)) + " % on time";
}

std::string trainedSpeedText(double from, double to, const SpeedTrainerParams& params) {
  const std::string percent = std::to_string(std::lround(to * 100)) + " %";
  if (to > from)
    return "Speed up to " + percent + ": " + std::to_string(params.cleanPassesToRise) +
           (params.cleanPassesToRise == 1 ? " clean pass." : " clean passes in a row.");
  return "Speed down to " + percent + ": under " + std::to_string(std::lround(params.poorShareBelow * 100)) +
         " % on time in that pass.";
}

}  // namespace kestrum
