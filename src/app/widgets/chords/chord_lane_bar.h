#pragma once

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/music/chord_lane.h"

class QHBoxLayout;
class QToolButton;

namespace kestrum {

class LaneDropTarget;

// A lane chip is as wide as its chord rings: 2000 ms makes 122 px.
int laneChipWidth(int durationMs);
// The duration after the handle moved dx logical pixels: 25 ms a pixel, within 400 to 6000 ms.
int stretchedDurationMs(int durationMs, double dx);

// The owner's lane edits: accept a drag at a gap, set a chord's duration, remove a chord.
struct LaneEdits {
  std::function<void(const LaneDrag&, int)> accept;
  std::function<void(int, int)> setDuration;
  std::function<void(int)> remove;
};

// A drop place in the lane: a rounded box with its label, lit while a lane drag hovers over it.
class DropGap : public QWidget {
 public:
  DropGap(int position, const QString& label, std::function<void(const LaneDrag&, int)> accept,
          QWidget* parent = nullptr);
  void setPosition(int position) { position_ = position; }
  int position() const { return position_; }
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int position_;
  QString label_;
  bool hovered_ = false;
};

// The bar that stretches a chip: dragging it sideways changes how long the chord rings. Reached by
// Tab it wears the focus ring, and the arrows make the chord a step shorter or longer.
class LaneHandle : public QWidget {
 public:
  // What one arrow press changes, in ms.
  static constexpr int kStepMs = 250;
  explicit LaneHandle(std::function<void(double)> onStretch, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> onStretch_;
  std::optional<double> lastX_;
};

// One chord of the lane: its name (dragged to move it), "stays" when a finger stays from the chord
// before, the close button and the handle. A drop on it lands just before it.
class LaneChip : public QWidget {
 public:
  LaneChip(int position, const LaneChord& chord, bool stays, const LaneEdits& edits,
           QWidget* parent = nullptr);
  // Changes the chip in place, so a stretch or a drag in progress goes on.
  void setChord(int position, const LaneChord& chord, bool stays);
  int position() const { return position_; }
  const LaneChord& chord() const { return chord_; }
  bool stays() const { return stays_; }
  bool hovered() const { return hovered_; }
  bool dragging() const { return dragging_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QRectF nameBox() const;
  QPixmap namePicture() const;

  int position_;
  LaneChord chord_;
  bool stays_;
  LaneEdits edits_;
  bool hovered_ = false;
  bool dragging_ = false;
  std::optional<QPoint> pressedAt_;
  QToolButton* close_;
  LaneHandle* handle_;
};

// The lane being built, 48 px high: "Drop a chord here" while empty, else its chips in a row that
// scrolls sideways, then a "+" gap for the end.
class ChordLaneBar : public QWidget {
 public:
  ChordLaneBar(std::vector<LaneChord> lane, LaneEdits edits, QWidget* parent = nullptr);
  void setLane(std::vector<LaneChord> lane);
  const std::vector<LaneChip*>& chips() const { return chips_; }
  DropGap* emptyGap() const { return empty_; }
  DropGap* endGap() const { return end_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<LaneChord> lane_;
  LaneEdits edits_;
  DropGap* empty_;
  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  DropGap* end_;
  std::vector<LaneChip*> chips_;
  bool followEnd_ = false;
};

}  // namespace kestrum
