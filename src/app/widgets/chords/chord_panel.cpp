/*
 * Stacks a picker, a legend, a palette and a lane bar in one column and fills them from a single
 * state. The children do not talk to each other: their callbacks go to the owner, and setState
 * passes new values down. Picker and palette must get the same group and section, or the cards
 * would not match the marked choice.
 */
#include "app/widgets/chords/chord_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/theme/kestrum_theme.h"

namespace kestrum {

ChordPanel::ChordPanel(const ChordPanelState& state, Callbacks callbacks, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chord-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  picker_ = new ChordPicker(state.group, state.section, std::move(callbacks.onGroup),
                            std::move(callbacks.onSection), this);
  column->addWidget(picker_);
  auto* legend = new QLabel(QStringLiteral("X muted · O open · 1 index, 2 middle, 3 ring, 4 pinky"), this);
  legend->setObjectName(QStringLiteral("chord-legend"));
  applyTextStyle(legend, mutedSmallStyle());
  column->addWidget(legend);
  palette_ = new ChordPalette(blocksIn(state.group, state.section), this);
  column->addWidget(palette_);
  laneBar_ = new ChordLaneBar(state.lane, std::move(callbacks.lane), this);
  column->addWidget(laneBar_);
}

void ChordPanel::setState(const ChordPanelState& state) {
  picker_->setState(state.group, state.section);
  palette_->setBlocks(blocksIn(state.group, state.section));
  laneBar_->setLane(state.lane);
}

}  // namespace kestrum
