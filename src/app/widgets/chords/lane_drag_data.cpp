/*
 * Lane drags travel as tagged bytes in mime data: one function writes them, and another reads them
 * back, yielding nothing for a payload it cannot resolve. A drag is started from a source widget
 * and blocks until it ends. On the receiving side an event filter parses the same bytes on enter,
 * move and drop, turning them into hover changes and a final drop callback.
 */
#include "app/widgets/chords/lane_drag_data.h"

#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

namespace kestrum {

namespace {
const QByteArray kCardTag = "card:";
const QByteArray kLaneTag = "lane:";
}  // namespace

QMimeData* laneDragData(const LaneDrag& drag) {
  auto* data = new QMimeData;
  // The block wins when both are set; with neither, no format is written, so laneDragFrom refuses
  // the result.
  if (drag.block)
    data->setData(kLaneDragMime, kCardTag + QByteArray::fromStdString(drag.block->name));
  else if (drag.fromIndex)
    data->setData(kLaneDragMime, kLaneTag + QByteArray::number(*drag.fromIndex));
  return data;
}

std::optional<LaneDrag> laneDragFrom(const QMimeData* data) {
  if (!data || !data->hasFormat(kLaneDragMime)) return std::nullopt;
  const QByteArray payload = data->data(kLaneDragMime);
  LaneDrag drag;
  if (payload.startsWith(kCardTag)) {
    const ChordBlock* block = blockNamed(payload.mid(kCardTag.size()).toStdString());
    if (!block) return std::nullopt;
    drag.block = *block;
  } else if (payload.startsWith(kLaneTag)) {
    bool ok = false;
    // "lane:3" gives 3, while "lane:" and "lane:x" fail the conversion.
    const int index = payload.mid(kLaneTag.size()).toInt(&ok);
    if (!ok || index < 0) return std::nullopt;
    drag.fromIndex = index;
  } else {
    return std::nullopt;
  }
  return drag;
}

void runLaneDrag(QWidget* source, const LaneDrag& drag, const QPixmap& picture, QPoint hotSpot) {
  // The drag is a child of `source` and dies with it; QPointer then reads null instead of
  // dangling.
  QPointer<QDrag> qdrag = new QDrag(source);
  qdrag->setMimeData(laneDragData(drag));
  qdrag->setPixmap(picture);
  qdrag->setHotSpot(hotSpot);
  qdrag->exec(Qt::MoveAction);
  // A drop that rebuilt the source took the drag with it.
  if (qdrag) qdrag->deleteLater();
}

LaneDropTarget::LaneDropTarget(QWidget* widget, Hover onHover, Drop onDrop)
    : QObject(widget), onHover_(std::move(onHover)), onDrop_(std::move(onDrop)) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
}

void LaneDropTarget::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Switching off in mid-hover reports the end of the hover at once.
  if (!enabled) setHovered(false);
}

void LaneDropTarget::setHovered(bool hovered) {
  // DragMove arrives repeatedly, so only changes reach the callback.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  if (onHover_) onHover_(hovered);
}

bool LaneDropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (enabled_ && laneDragFrom(e->mimeData())) {
        e->acceptProposedAction();
        setHovered(true);
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      setHovered(false);
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      // A drop brings no DragLeave, so the hover ends here, even if the drop is then refused.
      setHovered(false);
      const std::optional<LaneDrag> drag = enabled_ ? laneDragFrom(e->mimeData()) : std::nullopt;
      if (!drag) {
        e->ignore();
        return true;
      }
      e->acceptProposedAction();
      if (onDrop_) onDrop_(*drag);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace kestrum
