#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/widgets/stage/board_painter.h"
#include "app/widgets/stage/paint_thread.h"
#include "app/widgets/stage/stage_ink.h"
#include "app/widgets/stage/stage_painter.h"
#include "core/data/settings.h"
#include "core/music/practice_run.h"

namespace kestrum {

// The board layer copied into the frame, then the note layer painted over it.
void renderStageFrame(QImage& frame, const QImage& boardLayer, const StagePainter& notes,
                      StagePaintThread thread);
// A new board layer of the painter's size at the pixel ratio.
QImage renderBoardLayer(const BoardPainter& board, double pixelRatio, StagePaintThread thread);

// The stage card: the board in its own cached layer, the notes repainted on each of the run's
// frames without rebuilding anything. The run must outlive the view or be swapped out first.
class StageView : public QWidget {
 public:
  static constexpr StagePaintThread kDefaultPaintThread = StagePaintThread::pool;

  StageView(PracticeRun* run, NeckTheme theme, QWidget* parent = nullptr);

  void setRun(PracticeRun* run);
  void setTheme(const NeckTheme& theme);
  const NeckTheme& theme() const { return theme_; }
  // True while something can be dropped onto the stage: shows the gold border.
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }

  const StageMetrics& metrics() const { return metrics_; }
  const std::shared_ptr<const StageInk>& ink() const { return ink_; }
  // Note-layer frames painted so far, and board layers drawn.
  int framesPainted() const { return framesPainted_; }
  int boardsPainted() const { return boardsPainted_; }

  QSize sizeHint() const override;

  // A drag across the stage, with the song times (ms) under its start and its end.
  std::function<void(double fromMs, double toMs)> onSpan;
  // The song time under a point of the stage now.
  double songMsAt(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Metrics and painters for the run's song and the current width.
  void _build();
  std::shared_ptr<const StageInk> _inkFor(double radius);
  void refreshBoard();
  // The frame of the run's present moment, rendered at most once per tick for both paint events.
  const QImage& _frame();
  void _paintOver(QPainter& painter, QPoint offset) const;
  // The rows between the rounded corners, where the board is opaque.
  QRect _bodyRect() const;
  void _placeBody();
  void _repaint();
  bool _boardOpaqueIn(QRect rows) const;

  class Body;

  PracticeRun* run_ = nullptr;
  NeckTheme theme_;
  bool highlighted_ = false;
  StagePaintThread paintThread_ = kDefaultPaintThread;
  Subscription frames_;
  Subscription songLoaded_;

  StageMetrics metrics_;
  std::shared_ptr<const StageInk> ink_;
  std::optional<BoardPainter> board_;
  std::optional<StagePainter> notes_;
  QImage boardLayer_;
  bool boardStale_ = true;
  QImage frame_;
  bool frameStale_ = true;
  // Opaque child over the body: a frame repaints it alone, and nothing behind the stage (the page,
  // its shadow) is painted again under it, as it would be under a widget with transparent corners.
  Body* body_ = nullptr;
  int framesPainted_ = 0;
  int boardsPainted_ = 0;
  // A drag in progress: where it began (x and song time) and where the pointer is.
  std::optional<std::pair<double, double>> dragFrom_;
  double dragX_ = 0;
};

}  // namespace kestrum
