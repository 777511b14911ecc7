#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QString>

class QLabel;

#include "app/theme/text_style.h"

class QAbstractButton;
class QApplication;

namespace kestrum {

// Loads every TTF file in `folder` into the application's font database; returns how many loaded.
// A missing folder loads none, and Qt falls back to a system family.
int loadFonts(const QString& folder);

// Fusion with the timings and metrics of Kestrum's look.
class KestrumStyle : public QProxyStyle {
 public:
  KestrumStyle();
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
};

// The dark look of every screen: style, palette, default font and style sheet.
void applyKestrumTheme(QApplication& app);
QPalette kestrumPalette();
QString kestrumStyleSheet();

// Buttons take their look from the style sheet by kind.
enum class ButtonKind { outlined, text, filled };
void setButtonKind(QAbstractButton* button, ButtonKind kind);

// The recurring text styles.
struct TextStyle {
  QFont font;
  QColor color;
};
TextStyle displayStyle(double px = 36);  // serif, main text
TextStyle brandStyle();                  // serif 26
TextStyle bodyStyle();                   // sans 14, main text
TextStyle mutedSmallStyle();             // sans 13 medium, muted
TextStyle captionStyle();                // sans 10.5 semibold, letter-spaced, muted
void applyTextStyle(QWidget* widget, const TextStyle& style);
QLabel* textLabel(const TextStyle& style, const QString& text = QString());  // a new styled label

}  // namespace kestrum
