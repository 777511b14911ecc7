#pragma once

#include <QBrush>
#include <QImage>
#include <QPen>
#include <QSizeF>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_metrics.h"
#include "app/widgets/stage/technique_marks.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"

class QPainter;

namespace kestrum {

// 0 below a streak of 10, then 0.33, 0.66 and 1 from 50 on.
double streakWarmth(int streak);
// 0 once a disc's left edge reaches the nut, rising to 1 over the next 56 pixels.
double edgeFade(double x, double radius);

// Draws everything on the stage that moves with the song, and the judgement feedback, over the
// board. It reads the run at paint time and keeps nothing between frames.
class StagePainter {
 public:
  StagePainter(const PracticeRun& run, StageMetrics metrics, NeckTheme theme,
               std::shared_ptr<const StageInk> ink);

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const StagePainter& previous) const;

  const PracticeRun& run() const { return *run_; }
  const StageMetrics& metrics() const { return metrics_; }
  const std::shared_ptr<const StageInk>& ink() const { return ink_; }
  // How the notes are played, laid out for the run's song.
  const TechniqueMarks& techniques() const;
  // The rows (logical y) that whatever moves may reach, the count-in's digit aside: chord names
  // and the words over the top string, rings and sparks round the discs, bar numbers, and the
  // song's technique marks.
  double movingTop() const { return movingTop_; }
  double movingBottom() const { return movingBottom_; }

 private:
  // One repetition of the loop on screen; marks is null for the unjudged next pass.
  struct Pass {
    double shiftMs = 0;
    const MarkMap* marks = nullptr;
    int lap = 0;
  };
  struct Seen {
    const SongMoment* moment = nullptr;
    const Pass* pass = nullptr;
    double x = 0;
    std::optional<ScoreMark> mark() const;
  };
  struct Passes {
    std::array<Pass, 3> list;
    int count = 0;
    const Pass* begin() const { return list.data(); }
    const Pass* end() const { return list.data() + count; }
  };

  class Corners;

  Passes _passes() const;
  void _seenIn(const Pass& pass, std::vector<Seen>& out) const;
  double _xOf(double timeMs, const Pass& pass) const;
  double _nearness(double timeMs) const;
  const StageEffect* _effectOn(const SongMoment& moment, int lap) const;
  QRgb _glowColor() const;

  void _paintBars(QPainter& p, const Passes& passes) const;
  void _paintOnTimeBand(QPainter& p) const;
  void _paintStrings(QPainter& p) const;
  void _strokeString(QPainter& p, int string) const;
  void _paintPlayhead(QPainter& p) const;
  void _paintLoopEnds(QPainter& p, const Passes& passes) const;
  void _paintTails(QPainter& p, const Seen& seen) const;
  void _paintMoment(QPainter& p, const Seen& seen) const;
  void _blit(QPainter& p, NotePart part, QPointF centre, double scale, double opacity,
             QRgb color = 0, int variant = 0) const;
  void _paintDisc(QPainter& p, const TabNote& note, QPointF centre, double scale,
                  double fade) const;
  void _paintBarre(QPainter& p, const IndexBarre& barre, double x, double fade) const;
  void _paintMark(QPainter& p, ScoreMark mark, QPointF centre, double scale, double fade) const;
  void _paintTechniques(QPainter& p, const Seen& seen) const;
  void _paintEffects(QPainter& p) const;
  void _paintSparks(QPainter& p, QPointF centre, const TabNote& note, QRgb color,
                    double life) const;
  void _paintChordNames(QPainter& p) const;
  void _paintRestHint(QPainter& p) const;
  void _paintCountIn(QPainter& p) const;

  const PracticeRun* run_;
  StageMetrics metrics_;
  NeckTheme theme_;
  std::shared_ptr<const StageInk> ink_;
  bool lightWood_;
  // Built once per painter: brushes whose geometry does not move with the song.
  QBrush windings_;
  QBrush pill_;
  QBrush playheadCore_;
  mutable std::vector<Seen> seen_;
  // Built with the painter for the run's song; built again should the run change songs under it.
  mutable std::shared_ptr<const TechniqueMarks> techniques_;
  // Per string, made once per width: its picture at rest, and the faint line of its swing.
  mutable std::vector<std::unique_ptr<PhasedSprite>> restStrings_;
  mutable std::vector<std::unique_ptr<PhasedSprite>> swingStrings_;
  mutable std::vector<QImage> cornerCoverage_;
  double movingTop_ = 0;
  double movingBottom_ = 0;
  // Set for the duration of one paint.
  mutable QSizeF size_;
};

}  // namespace kestrum
