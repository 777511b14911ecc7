/*
 * Judges a heard pluck against the notes of a moment, first by its timing and then, for a single
 * pitched note, by its pitch.
 */
#include "core/music/score_note.h"

#include <cmath>

namespace kestrum {

std::string_view nameOf(ScoreMark mark) {
  switch (mark) {
    case ScoreMark::hit: return "hit";
    case ScoreMark::miss: return "miss";
    case ScoreMark::early: return "early";
    case ScoreMark::late: return "late";
  }
  return "miss";
}

ScoreMark _timing(double offsetMs) {
  const double a = std::abs(offsetMs);
  if (a <= kOnTimeMs) return ScoreMark::hit;
  if (a > kJudgeWindowMs) return ScoreMark::miss;
  return offsetMs >= 0 ? ScoreMark::late : ScoreMark::early;
}

ScoreMark scoreMoment(std::optional<int> pitch, const std::vector<TabNote>& notes, double heardMs,
                      double speed) {
  if (notes.empty()) return ScoreMark::miss;
  // Song time becomes real time here, so the windows do not stretch with the speed: 50 song ms
  // late at speed 0.5 is 100 real ms, which is late and not a hit.
  const ScoreMark mark = _timing((heardMs - notes.front().timeMs) / speed);
  if (mark == ScoreMark::miss) return ScoreMark::miss;
  // Chords are judged on timing alone, and so is a dead note: it has no pitch.
  if (notes.size() >= 2 || !notes.front().hasPitch()) return mark;
  // An unrecognised pitch is a miss, however good the timing.
  if (pitch && *pitch == notes.front().midi) return mark;
  return ScoreMark::miss;
}

ScoreMark keepBetterMark(std::optional<ScoreMark> old, ScoreMark fresh) {
  if (old && *old != ScoreMark::miss) return *old;
  return fresh;
}

}  // namespace kestrum
