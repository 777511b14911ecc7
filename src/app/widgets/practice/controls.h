#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QString>
#include <QWidget>

#include "app/widgets/practice/glyphs.h"

class QAbstractButton;
class QPushButton;
class QToolButton;

namespace kestrum {

// The gentle deceleration of the controls' state changes, cubic (0, 0, 0.58, 1).
QEasingCurve easeOut();

// A round borderless icon button; its icon dims while disabled. It takes no keyboard focus, so
// Space and the other shortcuts always reach the page.
QToolButton* iconButton(Glyph glyph, const QString& tooltip, QWidget* parent = nullptr);

// Colours of a push button in one state; the style sheet repeats them for the disabled state,
// because each state is chosen by the owner rather than by the style.
struct ButtonLook {
  QColor text;
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  double radius = 10;
  int padX = 14;
  int padY = 8;
};
QString styleSheetFor(const ButtonLook& look);

// The theme's text button (gold text) and filled button (gold fill, dark text), and their
// disabled faces.
ButtonLook textButtonLook(bool enabled);
ButtonLook filledButtonLook(bool enabled);

QPushButton* pushButton(const QString& text, QWidget* parent = nullptr);
// Enables or disables, with the click cursor only while it can be clicked.
void setClickable(QAbstractButton* button, bool enabled);

// A vertical hairline between groups of controls.
class Divider : public QWidget {
 public:
  Divider(int height, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
