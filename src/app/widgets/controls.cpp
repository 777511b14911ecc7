/*
 * Makes the buttons, the scrub slider and the divider, and gives the controls one keyboard
 * behaviour and one focus colour. Icon and push buttons both pass through takesKeyboard, which
 * hangs a shared event filter on them that turns Return and Enter into clicks. A toggle leaves
 * toggleButton without its colours; showToggle fills a ButtonLook for the state and has
 * styleSheetFor turn it into a style sheet, so it has to be called again whenever the state
 * changes. The slider converts between x and value through the rectangles its style reports.
 */
#include "app/widgets/controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"

namespace kestrum {

namespace {

QColor withAlpha(std::uint32_t argb, double alpha) {
  QColor color = colors::qcolor(argb);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// Return and Enter press the button they reach, as Space would in a plain Qt window.
class ReturnPresses : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the number pad carries KeypadModifier, so that one is let through; with Ctrl, Shift
    // or Alt held the key is left to other handlers.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = static_cast<QAbstractButton*>(watched);
    if (!button->isEnabled()) return false;
    // The repeats of a held key are swallowed without a click, so holding Return presses the
    // button once.
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

}  // namespace

// Calling this again for the same button leaves the filter installed once, so one key press stays
// one click. The filter casts what it watches to QAbstractButton and must go on nothing else.
void takesKeyboard(QAbstractButton* button) {
  static ReturnPresses* presses = new ReturnPresses;  // one for all buttons, for the program's life
  button->setFocusPolicy(Qt::TabFocus);
  button->removeEventFilter(presses);
  button->installEventFilter(presses);
}

QColor focusRingColor() { return colors::qcolor(colors::kLightAccent); }

void paintFocusRing(QPainter& painter, const QRectF& box, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(focusRingColor(), kFocusRingPx));
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so the path moves in by half the 2 px width and the ring's
  // outer edge lies on the box instead of being clipped by it.
  const double inset = kFocusRingPx / 2;
  painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
  painter.restore();
}

QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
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
  takesKeyboard(button);
  button->setAutoRaise(true);
  button->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                     "QToolButton:hover { background: %1; }"
                     "QToolButton:pressed { background: %2; }"
                     "QToolButton:focus { border: 2px solid %3; }")
          .arg(cssColor(withAlpha(colors::kText, 0.08)), cssColor(withAlpha(colors::kText, 0.14)),
               cssColor(focusRingColor())));
  setClickable(button, true);
  return button;
}

QString styleSheetFor(const ButtonLook& look) {
  // A filled button hovers in a slightly lighter fill; an unfilled one has nothing to lighten and
  // takes its text colour at 8 % opacity.
  QColor hover = look.fill.alpha() > 0 ? look.fill.lighter(108) : look.text;
  if (look.fill.alpha() == 0) hover.setAlphaF(0.08);
  // Each arg() fills the lowest number still open, so the calls below must stay in the order of %1
  // to %8. With padY 8, border and padding make 1 + 8 px, and 2 + 7 px with the focus.
  const QString face = QStringLiteral("background: %1; color: %2; border: 1px solid %3;")
                           .arg(cssColor(look.fill), cssColor(look.text), cssColor(look.border));
  // The ring takes the place of the border, so the button keeps its size with the focus.
  return QStringLiteral(
             "QPushButton { %1 border-radius: %2px; padding: %3px %4px; }"
             "QPushButton:hover { background: %5; }"
             "QPushButton:disabled { %1 }"
             "QPushButton:focus { border: 2px solid %6; padding: %7px %8px; }")
      .arg(face)
      .arg(look.radius)
      .arg(look.padY)
      .arg(look.padX)
      .arg(cssColor(hover), cssColor(look.fill.alpha() > 0 ? colors::qcolor(colors::kText) : focusRingColor()))
      .arg(std::max(0, look.padY - 1))
      .arg(std::max(0, look.padX - 1));
}

QPushButton* pushButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFont(sansFont(14, 600));
  takesKeyboard(button);
  return button;
}

void setClickable(QAbstractButton* button, bool enabled) {
  button->setEnabled(enabled);
  button->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QPushButton* toggleButton(const QString& text, const QString& name) {
  QPushButton* button = pushButton(text);
  button->setObjectName(name);
  button->setCheckable(true);
  return button;
}

void showToggle(QPushButton* button, bool on, bool enabled) {
  // setChecked would emit toggled; blocked, showing a state is not heard as the user changing it.
  const QSignalBlocker quiet(button);
  button->setChecked(on);
  setClickable(button, enabled);
  ButtonLook look{colors::qcolor(on ? colors::kPage : colors::kText)};
  if (on) look.fill = look.border = colors::qcolor(colors::kAccent);
  // Comes after the choice by `on`, so a disabled toggle has dim text in both states and keeps its
  // gold fill while on.
  if (!enabled) look.text = colors::qcolor(colors::kDim);
  look.padX = 10;
  button->setStyleSheet(styleSheetFor(look));
}

ScrubSlider::ScrubSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::TabFocus);
}

// Accepting a ShortcutOverride makes Qt send the key on to this widget as a normal key press
// instead of firing the shortcut that matches it.
bool ScrubSlider::event(QEvent* event) {
  // Its keys win over the page's shortcuts (the arrows step bars there) while it has the focus.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
        // With a modifier held the key is not claimed here and goes on to QSlider's own handling.
        if (key->modifiers() == Qt::NoModifier) {
          event->accept();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QSlider::event(event);
}

void ScrubSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  paintFocusRing(painter, rect(), height() / 2.0);
}

// The option is filled from the slider's present state, so the rectangle moves with the value and
// has to be asked for anew after each change.
QRect ScrubSlider::handleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

QRect ScrubSlider::grooveRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

// The handle's centre can travel the groove's width less one handle. With a groove of 200 px at x
// 0, a handle of 20 px and a range of 0 to 100, the span is 180; x 100 lies 90 along it and gives
// 50. Points beyond either end give the minimum or maximum.
int ScrubSlider::valueAtX(double x) const {
  const QRect handle = handleRect();
  const QRect groove = grooveRect();
  const int span = std::max(1, groove.width() - handle.width());
  const int along = static_cast<int>(std::lround(x)) - groove.x() - handle.width() / 2;
  return QStyle::sliderValueFromPosition(minimum(), maximum(), along, span);
}

// The inverse of valueAtX: with the same sizes, value 50 lies 90 px along the span, and half a
// handle more gives x 100.
double ScrubSlider::xOfValue(int value) const {
  const QRect handle = handleRect();
  const QRect groove = grooveRect();
  const int span = std::max(1, groove.width() - handle.width());
  return groove.x() + handle.width() / 2.0 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
}

void ScrubSlider::mousePressEvent(QMouseEvent* event) {
  // A press on the handle skips the jump, so taking hold of it off its centre does not change the
  // value.
  if (event->button() == Qt::LeftButton && isEnabled() && !handleRect().contains(event->position().toPoint())) {
    // Down first, so the owner hears the grab before the jump; the press that follows then
    // finds the handle under the mouse and drags it.
    setSliderDown(true);
    setValue(valueAtX(event->position().x()));
  }
  QSlider::mousePressEvent(event);
}

// An ignored wheel event passes to the parent, so a scrolling area around the slider still
// scrolls.
void ScrubSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

Divider::Divider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

void Divider::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), colors::qcolor(colors::kLine));
}

}  // namespace kestrum
