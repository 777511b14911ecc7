#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QSlider>
#include <QString>
#include <QWidget>

#include "app/widgets/glyphs.h"

class QAbstractButton;
class QPainter;
class QPushButton;
class QToolButton;

namespace kestrum {

// The gentle deceleration of the controls' state changes, cubic (0, 0, 0.58, 1).
QEasingCurve easeOut();

// The keyboard's way into a button: Tab reaches it (a click does not take the focus), Return and
// Enter press it. Space stays the page's play key wherever the focus is.
void takesKeyboard(QAbstractButton* button);
// The ring around a control that has the keyboard focus, the same on every control.
inline constexpr double kFocusRingPx = 2;
QColor focusRingColor();
void paintFocusRing(QPainter& painter, const QRectF& box, double radius);

// A round borderless icon button; its icon dims while disabled. Tab reaches it.
QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent = nullptr);

// Colours of a push button whose look follows its owner's state rather than the theme's button
// kinds; the style sheet repeats them for the disabled state, which the owner chooses too.
struct ButtonLook {
  QColor text;
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  double radius = 10;
  int padX = 14;
  int padY = 8;
};
QString styleSheetFor(const ButtonLook& look);

QPushButton* pushButton(const QString& text, QWidget* parent = nullptr);
// Enables or disables, with the click cursor only while it can be clicked.
void setClickable(QAbstractButton* button, bool enabled);
// A checkable push button that is gold while on, like the loop button.
QPushButton* toggleButton(const QString& text, const QString& name);
void showToggle(QPushButton* button, bool on, bool enabled);

// A slider that jumps to where it is pressed and then drags from there. It ignores the wheel, so
// only a deliberate drag moves it; reached by Tab, it takes the arrows while it has the focus.
class ScrubSlider : public QSlider {
 public:
  explicit ScrubSlider(QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  QRect handleRect() const;
  QRect grooveRect() const;
  // The value under a point of the track, and the x where a value lies (the handle's centre).
  int valueAtX(double x) const;
  double xOfValue(int value) const;
};

// A vertical hairline between groups of controls.
class Divider : public QWidget {
 public:
  Divider(int height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
