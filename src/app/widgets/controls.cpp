/*
 * Small building blocks for control rows: button factories, a style sheet builder, an easing
 * curve, a slider and a divider line. The factories turn keyboard focus off and leave signal
 * connections to the caller. The slider turns a press beside its handle into a jump, then lets
 * QSlider carry on with an ordinary drag.
 */
#include "app/widgets/controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <algorithm>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"

namespace kestrum {

namespace {

QColor withAlpha(std::uint32_t argb, double alpha) {
  QColor color = colors::qcolor(argb);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The two inner points shape the curve; the last is its end and must be (1, 1) for a complete
  // easing.
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyphIcon(glyph, colors::qcolor(colors::kText), colors::qcolor(colors::kDim)));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(36, 36);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  button->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                     "QToolButton:hover { background: %1; }"
                     "QToolButton:pressed { background: %2; }")
          .arg(cssColor(withAlpha(colors::kText, 0.08)), cssColor(withAlpha(colors::kText, 0.14))));
  setClickable(button, true);
  return button;
}

QString styleSheetFor(const ButtonLook& look) {
  // Lightening a fully transparent fill would leave it invisible, so such a button hovers in its
  // text colour at 8 percent opacity instead.
  QColor hover = look.fill.alpha() > 0 ? look.fill.lighter(108) : look.text;
  if (look.fill.alpha() == 0) hover.setAlphaF(0.08);
  const QString face = QStringLiteral("background: %1; color: %2; border: 1px solid %3;")
                           .arg(cssColor(look.fill), cssColor(look.text), cssColor(look.border));
  // Each arg() replaces the lowest-numbered marker left, in every place it occurs, so the calls
  // must follow the numbering and `face` fills both %1 spots. The disabled rule stands last to win
  // over the equally specific hover rule.
  return QStringLiteral(
             "QPushButton { %1 border-radius: %2px; padding: %3px %4px; }"
             "QPushButton:hover { background: %5; }"
             "QPushButton:disabled { %1 }")
      .arg(face)
      .arg(look.radius)
      .arg(look.padY)
      .arg(look.padX)
      .arg(cssColor(hover));
}

QPushButton* pushButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFont(sansFont(14, 600));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

void setClickable(QAbstractButton* button, bool enabled) {
  button->setEnabled(enabled);
  button->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

ScrubSlider::ScrubSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::NoFocus);
}

void ScrubSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (!handle.contains(event->position().toPoint())) {
      const QRect groove =
          style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
      // The handle's left edge can travel the groove's width less its own. With a 200-pixel
      // groove, a 20-pixel handle and a range of 0 to 100, a press 100 pixels into the groove
      // gives x = 90 of 180, so value 50. At least 1 keeps the span positive in a tiny slider.
      const int span = std::max(1, groove.width() - handle.width());
      const int x = event->position().toPoint().x() - groove.x() - handle.width() / 2;
      // Down first, so the owner hears the grab before the jump; the press that follows then
      // finds the handle under the mouse and drags it.
      setSliderDown(true);
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span));
    }
  }
  QSlider::mousePressEvent(event);
}

// An ignored wheel event goes on to the parent, so a surrounding scroll area can still scroll.
void ScrubSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

Divider::Divider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

void Divider::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), colors::qcolor(colors::kLine));
}

}  // namespace kestrum
