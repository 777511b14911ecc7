#pragma once

#include <QDialog>
#include <QString>

#include "app/theme/kestrum_theme.h"

class QPushButton;
class QVBoxLayout;

namespace kestrum {

// A modal dialog drawn as a glass panel 430 px wide with 28 px padding: its title in the display
// style, then whatever the dialog puts in column(). Tapping outside does not close it.
class GlassDialog : public QDialog {
 public:
  GlassDialog(const QString& title, QWidget* parent);

 protected:
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
};

// A dialog's button: no focus (the keys stay with the dialog) and no default.
QPushButton* dialogButton(const QString& text, const char* name, ButtonKind kind);

}  // namespace kestrum
