/*
 * Turns a song and a stage size into the measurements used for drawing. The closest pair of
 * moments decides the scroll speed, and the remaining geometry follows from the instrument.
 */
#include "app/widgets/stage/stage_metrics.h"

#include <algorithm>

#include "core/music/song_timeline.h"

namespace kestrum {

double scrollSpeedForGap(std::optional<int> tightGapMs, double minGapPx) {
  if (!tightGapMs || *tightGapMs <= 0) return 170;
  // With 32 px notes, a 100 ms gap gives 36 / 0.1 = 360 px/s. A 50 ms gap would need 720 and stops
  // at 420.
  return std::clamp((minGapPx + 4) / (*tightGapMs / 1000.0), 170.0, 420.0);
}

double scrollSpeedFor(const SongTimeline& timeline, double minGapPx) {
  return scrollSpeedForGap(timeline.tightGapMs(), minGapPx);
}

StageMetrics StageMetrics::forSong(const SongTimeline& timeline, QSizeF size) {
  StageMetrics metrics{timeline.song().instrument, size, 170};
  metrics.scrollSpeed = scrollSpeedFor(timeline, 2 * metrics.noteRadius());
  return metrics;
}

double StageMetrics::stringThickness(int string) const {
  static constexpr double kGuitar[] = {1.3, 1.6, 2.0, 2.6, 3.2, 3.9};
  static constexpr double kBass[] = {3.8, 4.8, 5.8, 6.8};
  const int i = std::clamp(string, 1, stringCount()) - 1;
  return instrument == Instrument::bass ? kBass[i] : kGuitar[i];
}

}  // namespace kestrum
