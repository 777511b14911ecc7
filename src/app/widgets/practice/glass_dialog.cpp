/*
 * Builds the frameless modal shell: the heading and the rows added through column() sit in one
 * glass panel, and the window takes its size from that panel.
 */
#include "app/widgets/practice/glass_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/controls.h"
#include "app/widgets/room.h"

namespace kestrum {

GlassDialog::GlassDialog(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setModal(true);

  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QLabel(title);
  applyTextStyle(heading, displayStyle());
  column_->addWidget(heading);

  auto* panel = new GlassPanel(content, 28);
  panel->setFixedWidth(430);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 36);  // room for the panel's shadow inside the window
  outer->addWidget(panel);
  // Holds the window at its layout's size hint, so it follows when rows are added to column()
  // later.
  outer->setSizeConstraint(QLayout::SetFixedSize);
}

QPushButton* dialogButton(const QString& text, const char* name, ButtonKind kind) {
  QPushButton* button = pushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  // Inside a QDialog push buttons are auto-default, so Enter could press one; that is turned off
  // here.
  button->setAutoDefault(false);
  setButtonKind(button, kind);
  setClickable(button, true);
  return button;
}

}  // namespace kestrum
