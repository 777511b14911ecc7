/*
 * Tells two gestures apart on one slider. A left press off the handle sets pressedX_, and later
 * moves are then kept from ScrubSlider and measured against it until they fill span_, which
 * paintEvent shades on top of the base drawing. Presses and releases still reach ScrubSlider, so
 * its own press state stays paired.
 */
#include "app/widgets/practice/position_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "app/theme/colors.h"

namespace kestrum {

PositionSlider::PositionSlider(QWidget* parent) : ScrubSlider(parent) {}

void PositionSlider::mousePressEvent(QMouseEvent* event) {
  pressedX_.reset();
  span_.reset();
  if (event->button() == Qt::LeftButton && isEnabled() && !handleRect().contains(event->position().toPoint())) {
    pressedX_ = event->position().x();
  }
  ScrubSlider::mousePressEvent(event);
}

void PositionSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedX_) {
    ScrubSlider::mouseMoveEvent(event);
    return;
  }
  // A press on the track never drags the handle: it is a click until it goes far enough.
  const double x = event->position().x();
  // The threshold counts only until span_ is set: dragging back to 3 px from the start narrows the
  // stretch, it does not become a click again.
  if (!span_ && std::abs(x - *pressedX_) < kSpanPx) return;
  span_ = std::pair(valueAtX(*pressedX_), valueAtX(x));
  update();
}

void PositionSlider::mouseReleaseEvent(QMouseEvent* event) {
  // Copied before the reset, so span() is already empty for whoever hears spanChosen.
  const std::optional<std::pair<int, int>> span = span_;
  pressedX_.reset();
  span_.reset();
  if (span) {
    update();
    emit spanChosen(span->first, span->second);
  }
  ScrubSlider::mouseReleaseEvent(event);
}

void PositionSlider::paintEvent(QPaintEvent* event) {
  ScrubSlider::paintEvent(event);
  if (!span_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A leftward drag has first greater than second, so the ends are ordered for painting;
  // spanChosen passes them in drag order.
  const double left = xOfValue(std::min(span_->first, span_->second));
  const double right = xOfValue(std::max(span_->first, span_->second));
  const QRectF band(left, height() / 2.0 - 5, std::max(2.0, right - left), 10);
  QColor gold = colors::qcolor(colors::kAccent);
  gold.setAlpha(0xAA);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gold);
  painter.drawRoundedRect(band, 5, 5);
}

}  // namespace kestrum
