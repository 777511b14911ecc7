#pragma once

#include <QSizeF>
#include <cstdint>
#include <random>
#include <string_view>

#include "app/widgets/stage/stage_metrics.h"
#include "core/data/settings.h"

class QPainter;

namespace kestrum {

// 14, then times 31 plus each character code, wrapping in 64-bit signed arithmetic.
std::int64_t grainSeed(std::string_view themeName);

// Uniform doubles in [0, 1) with 53 random bits; one seed always gives the same sequence.
class GrainRandom {
 public:
  explicit GrainRandom(std::int64_t seed) : engine_(static_cast<std::uint64_t>(seed)) {}
  double next() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 engine_;
};

// The fretboard under the notes: wood, grain, light and the nut. It never reads the run and is
// repainted only when the theme or the metrics change.
class BoardPainter {
 public:
  BoardPainter(NeckTheme theme, StageMetrics metrics);

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const BoardPainter& previous) const;

  const NeckTheme& theme() const { return theme_; }
  const StageMetrics& metrics() const { return metrics_; }

 private:
  NeckTheme theme_;
  StageMetrics metrics_;
};

}  // namespace kestrum
