/*
 * Builds the buttons and style sheets that the practice controls share. A ButtonLook describes one
 * state of a push button, the two look functions fill in the theme's variants, and styleSheetFor
 * turns a look into a sheet. Since a sheet covers one state, the owner applies a new one whenever
 * the state changes.
 */
#include "app/widgets/practice/controls.h"

#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/theme/colors.h"
#include "app/widgets/text_style.h"

namespace kestrum {

namespace {

// Replaces the alpha that the colour constant carries.
QColor withAlpha(std::uint32_t argb, double alpha) {
  QColor color = colors::qcolor(argb);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The curve starts at (0, 0) by itself; the last point must be (1, 1) for the easing to reach
  // its end value.
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyphIcon(glyph, colors::qcolor(colors::kText), colors::qcolor(colors::kDim)));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(36, 36);
  button->setToolTip(tooltip);
  // The button has no text, so the tooltip also serves as its name for screen readers.
  button->setAccessibleName(tooltip);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  // The 18 px radius is half the fixed 36 px size and makes the hover disc round; change both
  // together.
  button->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                     "QToolButton:hover { background: %1; }"
                     "QToolButton:pressed { background: %2; }")
          .arg(cssColor(withAlpha(colors::kText, 0.08)), cssColor(withAlpha(colors::kText, 0.14))));
  setClickable(button, true);
  return button;
}

QString styleSheetFor(const ButtonLook& look) {
  // A filled button turns slightly lighter on hover. One without a fill has nothing to lighten, so
  // it gets its text colour at 8%.
  QColor hover = look.fill.alpha() > 0 ? look.fill.lighter(108) : look.text;
  if (look.fill.alpha() == 0) hover.setAlphaF(0.08);
  const QString face = QStringLiteral("background: %1; color: %2; border: 1px solid %3;")
                           .arg(cssColor(look.fill), cssColor(look.text), cssColor(look.border));
  // Each arg call replaces the lowest marker left, at every place it occurs, so the calls must
  // stay in the order of the numbers.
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

ButtonLook textButtonLook(bool enabled) {
  // Sets the text colour alone; fill and border stay transparent and the measures keep their
  // defaults.
  return {enabled ? colors::qcolor(colors::kAccent) : withAlpha(colors::kText, 0.38)};
}

ButtonLook filledButtonLook(bool enabled) {
  ButtonLook look;
  look.text = enabled ? colors::qcolor(colors::kPage) : withAlpha(colors::kText, 0.38);
  look.fill = enabled ? colors::qcolor(colors::kAccent) : withAlpha(colors::kText, 0.12);
  look.border = look.fill;
  look.radius = 20;  // a stadium at the 40 px height
  look.padX = 24;
  look.padY = 10;
  return look;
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

Divider::Divider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

void Divider::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), colors::qcolor(colors::kLine));
}

}  // namespace kestrum
