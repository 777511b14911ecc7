/*
 * Steps a run frame by frame and feeds it the plucks that each frame passes.
 */
#include "app/widgets/stage/play_through.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {
// Whole microseconds per frame leave the playhead a hair off a target time.
constexpr double kSlackMs = 1e-6;
}  // namespace

void playThrough(PracticeRun& run, double toMs, std::span<const HeardPluck> plucks,
                 double frameMs) {
  double unrolled = run.positionMs();
  std::size_t next = 0;
  while (next < plucks.size() && plucks[next].ms < unrolled) ++next;
  while (unrolled < toMs - kSlackMs && run.playing()) {
    const double speed = run.speed();
    const double stepMs = std::min(frameMs * speed, toMs - unrolled);
    // At least 1 microsecond, so a tiny remainder still makes progress: 0.0001 ms at speed 0.5
    // rounds to 0.
    const auto micros = std::max<long long>(1, std::llround(stepMs / speed * 1000));
    run.advance(PracticeRun::Micros(micros));
    // Counts the rounded time actually advanced, and keeps rising where a loop sends the position
    // back.
    unrolled += micros / 1000.0 * speed;
    // The delay is passed in real time: 10 ms of song at speed 0.5 is 20 ms.
    for (; next < plucks.size() && plucks[next].ms <= unrolled + kSlackMs; ++next)
      run.pluck(plucks[next].midi, (unrolled - plucks[next].ms) / speed);
  }
}

}  // namespace kestrum
