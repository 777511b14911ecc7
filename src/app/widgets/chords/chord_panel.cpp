#include "app/widgets/chords/chord_panel.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/theme/kestrum_theme.h"

namespace kestrum {

namespace {
// The picker and the top of a row of chord cards: the least shown when the window is short.
constexpr int kBookMinHeight = 120;

// Asks for the whole of its page, so that it scrolls only when the window cannot give that.
class BookScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    return widget()->sizeHint() + QSize(verticalScrollBar()->sizeHint().width(), 0);
  }
};
}  // namespace

ChordPanel::ChordPanel(const ChordPanelState& state, Callbacks callbacks, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chord-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // The picker and the palette scroll on their own, so the lane below them and the stage stay in view.
  auto* scroll = new BookScroll(this);
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  scroll->setObjectName(QStringLiteral("chord-palette-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setMinimumHeight(kBookMinHeight);
  auto* book = new QWidget;
  book->setAutoFillBackground(false);
  auto* bookColumn = new QVBoxLayout(book);
  bookColumn->setContentsMargins(0, 0, 0, 0);
  bookColumn->setSpacing(12);
  picker_ = new ChordPicker(state.group, state.section, std::move(callbacks.onGroup),
                            std::move(callbacks.onSection), book);
  bookColumn->addWidget(picker_);
  auto* legend = new QLabel(QStringLiteral("X muted · O open · 1 index, 2 middle, 3 ring, 4 pinky"), book);
  legend->setObjectName(QStringLiteral("chord-legend"));
  applyTextStyle(legend, mutedSmallStyle());
  bookColumn->addWidget(legend);
  palette_ = new ChordPalette(blocksIn(state.group, state.section), book);
  // Return on a card adds it as a drop at the lane's end would.
  palette_->setOnAdd([this, accept = callbacks.lane.accept](const ChordBlock& block) {
    LaneDrag drag;
    drag.block = block;
    if (accept) accept(drag, static_cast<int>(laneLength_));
  });
  laneLength_ = state.lane.size();
  bookColumn->addWidget(palette_);
  bookColumn->addStretch(1);
  scroll->setWidget(book);
  column->addWidget(scroll, 1);
  laneBar_ = new ChordLaneBar(state.lane, std::move(callbacks.lane), this);
  column->addWidget(laneBar_);
}

void ChordPanel::setState(const ChordPanelState& state) {
  picker_->setState(state.group, state.section);
  palette_->setBlocks(blocksIn(state.group, state.section));
  laneBar_->setLane(state.lane);
  laneLength_ = state.lane.size();
}

}  // namespace kestrum
