/*
 * Draws the instrument buttons in one rounded box and keeps the current one disabled, so a click
 * can come only from the other. A click emits changed() and leaves instrument_ alone; the marking
 * moves when the owner answers with setInstrument(), which emits nothing and so cannot start a
 * loop. The constructor and setInstrument() both rely on refresh() to restyle the pair.
 */
#include "app/widgets/instrument_switch.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {

// Shares its index with choices_, so the two must keep the same length and order.
constexpr Instrument kOrder[] = {Instrument::bass, Instrument::guitar};

// The focus border takes 2 px a side and the padding gives the same 2 px back (6 to 4, 14 to 12),
// so the button keeps its size. The disabled rule repeats the base colours because the selected
// button is the disabled one.
QString sheetFor(bool selected) {
  const QColor text = colors::qcolor(selected ? colors::kPage : colors::kMuted);
  QColor hover = text;
  hover.setAlphaF(0.08);
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
             " padding: 6px 14px; }"
             "QPushButton:hover { background: %3; }"
             "QPushButton:disabled { background: %1; color: %2; }"
             "QPushButton:focus { border: 2px solid %4; padding: 4px 12px; }")
      .arg(cssColor(selected ? colors::qcolor(colors::kAccent) : QColor(Qt::transparent)),
           cssColor(text), cssColor(selected ? colors::qcolor(colors::kAccent) : hover), cssColor(focusRingColor()));
}

}  // namespace

InstrumentSwitch::InstrumentSwitch(Instrument instrument, QWidget* parent)
    : QWidget(parent), instrument_(instrument) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const Instrument choice = kOrder[i];
    auto* button = new QPushButton(qstr(label(choice)));
    button->setObjectName(QStringLiteral("instrument-") + qstr(nameOf(choice)));
    button->setFont(sansFont(14, 600));
    takesKeyboard(button);
    connect(button, &QPushButton::clicked, this, [this, choice] {
      if (choice != instrument_) emit changed(choice);
    });
    row->addWidget(button);
    choices_[i] = button;
  }
  refresh();
}

void InstrumentSwitch::setInstrument(Instrument instrument) {
  if (instrument == instrument_) return;
  instrument_ = instrument;
  refresh();
}

void InstrumentSwitch::refresh() {
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const bool selected = kOrder[i] == instrument_;
    choices_[i]->setEnabled(!selected);
    choices_[i]->setCursor(selected ? Qt::ArrowCursor : Qt::PointingHandCursor);
    choices_[i]->setStyleSheet(sheetFor(selected));
  }
}

void InstrumentSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colors::qcolor(colors::kOutline), 1));
  painter.setBrush(colors::qcolor(colors::kPanel));
  // The half-pixel inset puts the 1 px outline on whole pixels; 12.5 is the button radius 10 plus
  // the margin 3, less that half pixel.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12.5, 12.5);
}

}  // namespace kestrum
