/*
 * Plays a drag by sending the enter event and then a leave or a drop straight to the widget, with
 * no real drag or pointer involved.
 */
#include "chord_fixtures.h"

#include <QApplication>
#include <QDropEvent>

namespace kestrum::testing {

bool dropOn(QWidget& target, const QMimeData& data, const std::function<void()>& whileOver) {
  const QPoint centre = target.rect().center();
  QDragEnterEvent enter(centre, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  // Runs even when the enter was refused, so a test can check that nothing lit up.
  if (whileOver) whileOver();
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(&target, &leave);
    return false;
  }
  QDropEvent drop(QPointF(centre), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

}  // namespace kestrum::testing
