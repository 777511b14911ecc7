/*
 * Builds the dark look on top of Qt's Fusion style and gives buttons and labels their styling.
 * applyKestrumTheme is the entry point: it installs the proxy style, the palette, the default font
 * and the style sheet on the application. The palette takes its colours from the shared constants,
 * while the sheet writes the same colours out as text, so a colour change has to be made in both
 * places. A button picks its sheet rules through a dynamic property; a label gets its font and
 * colour set on the widget itself.
 */
#include "app/theme/kestrum_theme.h"

#include <QLabel>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

#include "app/theme/colors.h"

namespace kestrum {

using colors::qcolor;

int loadFonts(const QString& folder) {
  int loaded = 0;
  const QDir dir(folder);
  // Subfolders are not searched. addApplicationFont answers -1 for a file it cannot load, so that
  // file is left out of the count and the remaining ones still load.
  for (const QString& name : dir.entryList({"*.ttf"}, QDir::Files, QDir::Name))
    if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0) ++loaded;
  return loaded;
}

// The proxy takes ownership of the Fusion style it wraps and passes on whatever is not overridden
// here.
KestrumStyle::KestrumStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

// Tooltips wait 500 ms before they show, and shortcut letters are not underlined. Other hints must
// reach the base class, or Fusion's own answers would be lost.
int KestrumStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ToolTip_WakeUpDelay:
      return 500;
    case SH_UnderlineShortcut:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

QPalette kestrumPalette() {
  QPalette p;
  // Sets a role for the active, inactive and disabled groups at once, so an inactive window keeps
  // the same colours.
  auto both = [&p](QPalette::ColorRole role, std::uint32_t argb) {
    p.setColor(QPalette::All, role, qcolor(argb));
  };
  both(QPalette::Window, colors::kPage);
  both(QPalette::WindowText, colors::kText);
  both(QPalette::Base, colors::kPanel);
  both(QPalette::AlternateBase, colors::kRaised);
  both(QPalette::Text, colors::kText);
  both(QPalette::Button, colors::kPanel);
  both(QPalette::ButtonText, colors::kText);
  both(QPalette::BrightText, colors::kLightAccent);
  both(QPalette::Highlight, colors::kAccent);
  both(QPalette::HighlightedText, colors::kPage);
  both(QPalette::ToolTipBase, colors::kRaised);
  both(QPalette::ToolTipText, colors::kText);
  both(QPalette::PlaceholderText, colors::kMuted);
  both(QPalette::Link, colors::kAccent);
  // The bevel roles go from lighter to darker, Light to Shadow, which keeps raised and sunken
  // edges readable on the dark panels.
  both(QPalette::Light, colors::kOutline);
  both(QPalette::Midlight, colors::kLine);
  both(QPalette::Mid, colors::kLine);
  both(QPalette::Dark, colors::kPage);
  both(QPalette::Shadow, 0xFF000000);
  // This has to follow the calls above, because QPalette::All also writes the disabled group and
  // would undo the dimming.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, qcolor(colors::kDim));
  return p;
}

// The focus rules trade padding for border so that a button keeps its size: outlined goes from 1 +
// 14 to 2 + 13 pixels vertically, text from 0 + 8 to 2 + 6, filled from 0 + 10 to 2 + 8. The
// pressed slider handle gains an 8 pixel halo, 12 + 2 * 8 = 28 across, which the slider's minimum
// height of 28 has room for; its margins grow by the same 8 so that the knob stays in place.
QString kestrumStyleSheet() {
  // Colours in the sheet are #AARRGGBB where they carry alpha.
  return QStringLiteral(R"(
QToolTip {
  background-color: #2E2821; color: #F3EEE6; border: 1px solid #4A433A; border-radius: 8px;
  padding: 5px 8px; font-family: "Instrument Sans"; font-size: 12px;
}
QPushButton[kind="outlined"] {
  color: #F3EEE6; background: transparent; border: 1px solid #4A433A; border-radius: 10px;
  padding: 14px 18px; font-family: "Instrument Sans"; font-size: 14px; font-weight: 600;
}
QPushButton[kind="outlined"]:hover { background: #14F3EEE6; }
QPushButton[kind="outlined"]:pressed { background: #1FF3EEE6; }
QPushButton[kind="outlined"]:disabled { color: #5C564E; border-color: #3A342C; }
QPushButton[kind="text"] {
  color: #E4B15A; background: transparent; border: none; border-radius: 10px;
  padding: 8px 12px; font-family: "Instrument Sans"; font-size: 14px; font-weight: 600;
}
QPushButton[kind="text"]:hover { background: #14E4B15A; }
QPushButton[kind="text"]:pressed { background: #1FE4B15A; }
QPushButton[kind="text"]:disabled { color: #5C564E; }
QPushButton[kind="filled"] {
  color: #1A1814; background: #E4B15A; border: none; border-radius: 20px;
  padding: 10px 24px; font-family: "Instrument Sans"; font-size: 14px; font-weight: 600;
}
QPushButton[kind="filled"]:hover { background: #EABD6E; }
QPushButton[kind="filled"]:pressed { background: #F0C982; }
QPushButton[kind="filled"]:disabled { color: #615C55; background: #2B2824; }
QPushButton[kind="outlined"]:focus { border: 2px solid #F6D28B; padding: 13px 17px; }
QPushButton[kind="text"]:focus { border: 2px solid #F6D28B; padding: 6px 10px; }
QPushButton[kind="filled"]:focus { border: 2px solid #F3EEE6; padding: 8px 22px; }
QSlider:horizontal { min-height: 28px; }
QSlider::groove:horizontal { height: 3px; background: #3A342C; border-radius: 1px; }
QSlider::sub-page:horizontal { height: 3px; background: #E4B15A; border-radius: 1px; }
QSlider::add-page:horizontal { height: 3px; background: #3A342C; border-radius: 1px; }
QSlider::handle:horizontal {
  width: 12px; height: 12px; margin: -5px 0; border-radius: 6px; background: #F6D28B;
}
QSlider::handle:horizontal:pressed {
  border: 8px solid #33E4B15A; background-clip: padding; margin: -13px -8px; border-radius: 14px;
}
QSlider::sub-page:horizontal:disabled { background: #4A433A; }
QSlider::handle:horizontal:disabled { background: #5C564E; }
QDialog { background: #241F1A; }
QLabel[kind="dialog-title"] { font-family: "Instrument Serif"; font-size: 26px; color: #F3EEE6; }
QLabel[kind="snack-bar"] {
  background: #2E2821; color: #F3EEE6; border-radius: 8px; padding: 14px 16px;
  font-family: "Instrument Sans"; font-size: 14px;
}
)");
}

void applyKestrumTheme(QApplication& app) {
  // The application takes ownership of the style.
  app.setStyle(new KestrumStyle);
  app.setPalette(kestrumPalette());
  app.setFont(sansFont(14));
  // Tooltips use the font and palette held by QToolTip, so the application's own do not settle
  // their look.
  QToolTip::setFont(sansFont(12));
  QToolTip::setPalette(kestrumPalette());
  app.setStyleSheet(kestrumStyleSheet());
}

void setButtonKind(QAbstractButton* button, ButtonKind kind) {
  // Indexed by the value of ButtonKind, so the order must match the enum, and each name must match
  // a kind selector in the style sheet.
  static constexpr const char* kNames[] = {"outlined", "text", "filled"};
  button->setProperty("kind", kNames[static_cast<int>(kind)]);
  button->setCursor(Qt::PointingHandCursor);
  // A property change does not re-run the style sheet by itself.
  button->style()->unpolish(button);
  button->style()->polish(button);
}


TextStyle displayStyle(double px) { return {serifFont(px), qcolor(colors::kText)}; }
TextStyle brandStyle() { return {serifFont(26), qcolor(colors::kText)}; }
TextStyle bodyStyle() { return {sansFont(14), qcolor(colors::kText)}; }
TextStyle mutedSmallStyle() { return {sansFont(13, 500), qcolor(colors::kMuted)}; }
TextStyle captionStyle() { return {captionFont(), qcolor(colors::kMuted)}; }

// Starts from the widget's present palette, so its other roles survive. Setting a colour without
// naming a group covers the disabled one too, so a disabled widget keeps this colour where the
// palette decides it.
void applyTextStyle(QWidget* widget, const TextStyle& style) {
  widget->setFont(style.font);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, style.color);
  palette.setColor(QPalette::Text, style.color);
  widget->setPalette(palette);
  // Inside a button a label would otherwise draw in the button's text role.
  widget->setForegroundRole(QPalette::WindowText);
}

// The label has no parent yet; the caller owns it until a parent or a layout takes it over.
QLabel* textLabel(const TextStyle& style, const QString& text) {
  auto* label = new QLabel(text);
  applyTextStyle(label, style);
  return label;
}

}  // namespace kestrum
