/*
 * Shows which input source is in use and which ones can be picked. SourceChoice::of condenses the
 * last device check into flags, and setChoice turns these into each button's enabled state and
 * look. A click only emits picked; the highlight moves when the owner calls setChoice again.
 */
#include "app/widgets/input_sources.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/theme/colors.h"
#include "app/theme/text_style.h"
#include "app/widgets/controls.h"

namespace kestrum {

namespace {

// setChoice and the constructor pair this list with buttons_ by index, so both must keep the same
// order and length.
constexpr EarSource kSources[] = {EarSource::cable, EarSource::irig, EarSource::mic};

QString labelOf(EarSource source) {
  switch (source) {
    case EarSource::cable:
      return QStringLiteral("Cable");
    case EarSource::irig:
      return QStringLiteral("iRig");
    case EarSource::mic:
      break;
  }
  return QStringLiteral("Mic");
}

// Being selected wins over not being pressable: the source in use stays gold while its button is
// disabled.
ButtonLook lookOf(bool selected, bool pressable) {
  ButtonLook look;
  if (selected) {
    look.text = colors::qcolor(0xFF2A241C);
    look.fill = look.border = colors::qcolor(colors::kAccent);
  } else {
    look.text = colors::qcolor(pressable ? colors::kMuted : colors::kDim);
    look.border = colors::qcolor(colors::kOutline);
  }
  look.radius = 16;  // a compact stadium
  look.padX = 16;
  look.padY = 6;
  return look;
}

}  // namespace

// Without a device check the presence flags stay false, so no button can be pressed even though
// enabled is true.
SourceChoice SourceChoice::of(const std::optional<HeardInput>& input, bool looking) {
  SourceChoice choice;
  choice.enabled = !looking;
  if (input) {
    choice.current = input->source;
    choice.cablePresent = input->cablePresent;
    choice.irigPresent = input->irigPresent;
    choice.micPresent = input->micPresent;
  }
  return choice;
}

bool SourceChoice::present(EarSource source) const {
  switch (source) {
    case EarSource::cable:
      return cablePresent;
    case EarSource::irig:
      return irigPresent;
    case EarSource::mic:
      break;
  }
  return micPresent;
}

InputSources::InputSources(QWidget* parent) : QWidget(parent) {
  // One row: beside the status text it is never squeezed, so it never has to wrap.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const EarSource source = kSources[i];
    auto* button = pushButton(labelOf(source));
    button->setObjectName(QStringLiteral("input-") + qstr(nameOf(source)));
    connect(button, &QPushButton::clicked, this, [this, source] { emit picked(source); });
    row->addWidget(button);
    buttons_[i] = button;
  }
  // Starts with no source marked and all buttons disabled, until the owner passes a real choice.
  setChoice(SourceChoice::of(std::nullopt, false));
}

void InputSources::setChoice(const SourceChoice& choice) {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const bool pressable = choice.present(kSources[i]) && choice.enabled;
    setClickable(buttons_[i], pressable);
    // An empty current equals none of the sources, so no button is then highlighted.
    buttons_[i]->setStyleSheet(styleSheetFor(lookOf(choice.current == kSources[i], pressable)));
  }
}

}  // namespace kestrum
