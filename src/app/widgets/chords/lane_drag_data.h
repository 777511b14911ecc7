#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <functional>
#include <optional>

#include "core/music/chord_lane.h"

class QMimeData;
class QWidget;

namespace kestrum {

// Our own type: drops of files or text from other programs never look like a lane drag.
inline constexpr char kLaneDragMime[] = "application/x-kestrum-lane-drag";
// How strongly the card or name a drag took hold of is drawn while it is away.
inline constexpr double kLeftBehindOpacity = 0.35;

// A card travels by its unique name, a lane chord by its position. Anything else, or a name that
// is no card, reads as no lane drag.
QMimeData* laneDragData(const LaneDrag& drag);
std::optional<LaneDrag> laneDragFrom(const QMimeData* data);

// Drags `drag` from `source` with `picture` under the pointer at `hotSpot`, until it is dropped or
// given up. The source may be gone when this returns (a drop can rebuild it).
void runLaneDrag(QWidget* source, const LaneDrag& drag, const QPixmap& picture, QPoint hotSpot);

// Makes a widget a drop place for lane drags: it hears whether one hovers over it and what was
// dropped. Everything else dragged over it is refused. A drop place can be switched off.
class LaneDropTarget : public QObject {
 public:
  using Hover = std::function<void(bool)>;
  using Drop = std::function<void(const LaneDrag&)>;

  LaneDropTarget(QWidget* widget, Hover onHover, Drop onDrop);
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHovered(bool hovered);

  Hover onHover_;
  Drop onDrop_;
  bool enabled_ = true;
  bool hovered_ = false;
};

}  // namespace kestrum
