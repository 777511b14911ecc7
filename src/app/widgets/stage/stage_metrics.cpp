#include "app/widgets/stage/stage_metrics.h"

#include <algorithm>

#include "core/music/song_timeline.h"

namespace kestrum {

double scrollSpeedForGap(std::optional<int> tightGapMs, double minGapPx, double scale) {
  if (!tightGapMs || *tightGapMs <= 0) return 170 * scale;
  return std::clamp((minGapPx + 4) / (*tightGapMs / 1000.0), 170.0 * scale, 420.0 * scale);
}

double scrollSpeedFor(const SongTimeline& timeline, double minGapPx, double scale) {
  return scrollSpeedForGap(timeline.tightGapMs(), minGapPx, scale);
}

StageMetrics StageMetrics::forSong(const SongTimeline& timeline, QSizeF size) {
  StageMetrics metrics{timeline.song().instrument, size, 170, timeline.song().tuning, timeline.song().capo};
  metrics.scrollSpeed = scrollSpeedFor(timeline, 2 * metrics.noteRadius(), metrics.scale());
  return metrics;
}

std::vector<int> StageMetrics::openStrings() const {
  if (!tuning.empty()) return tuning;
  const auto open = openMidi(instrument);
  return {open.begin(), open.end()};
}

// Gauges of the usual sets, thinnest first: a seven- or eight-string guitar adds thicker strings
// below the six; a six-string bass a high C above and a low B below the four.
double StageMetrics::stringThickness(int string) const {
  static constexpr double kGuitar[] = {1.3, 1.6, 2.0, 2.6, 3.2, 3.9, 4.6, 5.3};
  static constexpr double kBass[] = {2.8, 3.8, 4.8, 5.8, 6.8, 7.8};
  const int count = stringCount();
  const int i = std::clamp(string, 1, std::max(1, count)) - 1 +
                (instrument == Instrument::bass && count < 6 ? 1 : 0);
  if (instrument == Instrument::bass) return kBass[std::min(i, 5)];
  return kGuitar[std::min(i, 7)];
}

}  // namespace kestrum
