#pragma once

#include <optional>
#include <utility>

#include "app/widgets/controls.h"

namespace kestrum {

// The song's position under the stage. A click on the track jumps there and the handle scrubs, as
// on any ScrubSlider; a drag along the track from off the handle, once it has gone a few pixels,
// marks a stretch of the song instead (shaded gold while held) and offers it as a loop.
class PositionSlider : public ScrubSlider {
  Q_OBJECT

 public:
  // How far the mouse goes before a press on the track becomes a stretch rather than a click.
  static constexpr int kSpanPx = 8;

  explicit PositionSlider(QWidget* parent = nullptr);

  // The values from where the drag began to where the mouse is, while a stretch is being marked.
  std::optional<std::pair<int, int>> span() const { return span_; }

 signals:
  // Told as the mouse lets go of a stretch, before the slider is let go (its sliderReleased).
  void spanChosen(int fromValue, int toValue);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> pressedX_;  // a press on the track, off the handle
  std::optional<std::pair<int, int>> span_;
};

}  // namespace kestrum
