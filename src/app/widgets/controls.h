#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QSlider>
#include <QString>
#include <QWidget>

#include "app/widgets/glyphs.h"

class QAbstractButton;
class QPushButton;
class QToolButton;

namespace kestrum {

// The gentle deceleration of the controls' state changes, cubic (0, 0, 0.58, 1).
QEasingCurve easeOut();

// A round borderless icon button; its icon dims while disabled. It takes no keyboard focus, so
// Space and the other shortcuts always reach the page.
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

// A slider that jumps to where it is pressed and then drags from there. It takes neither the
// keyboard focus nor the wheel, so only a deliberate drag moves it.
class ScrubSlider : public QSlider {
 public:
  explicit ScrubSlider(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

// A vertical hairline between groups of controls.
class Divider : public QWidget {
 public:
  Divider(int height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
