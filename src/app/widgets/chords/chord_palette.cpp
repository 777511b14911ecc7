/*
 * Lays chord blocks out as cards in a fixed-column grid and turns mouse and keyboard input on a
 * card into lane additions, drags or focus moves. setBlocks builds the cards and place gives them
 * their geometry, which a resize does again. A card holds its own block but knows no neighbours,
 * so an arrow key goes through its step callback to the palette, which finds the target card,
 * focuses it and scrolls it into view. Return goes out through the palette's add callback, while a
 * drag carries a copy of the block.
 */
#include "app/widgets/chords/chord_palette.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <optional>
#include <utility>
#include <cmath>

#include "app/theme/text_style.h"
#include "app/widgets/chords/chord_picker.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "app/widgets/controls.h"
#include "app/widgets/practice/practice_keys.h"

namespace kestrum {

ChordBlockCard::ChordBlockCard(const ChordBlock& block, QWidget* parent)
    : ChordShapeCard(block.name, block.grip, groupCardColor(block.group), parent), block_(block) {
  setObjectName(QStringLiteral("chord-block-") + QString::fromLatin1(groupKey(block.group)) + "-" + qstr(block.name));
  setCursor(Qt::OpenHandCursor);
  // Tab reaches the card but a click does not focus it, so starting a drag leaves the keyboard
  // focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setToolTip(keys::withKey(QStringLiteral("Add %1 to the lane, or drag it there").arg(qstr(block.name)), keys::kAddChord));
}

namespace {

// Columns and rows an arrow key moves; none for other keys or with a modifier.
std::optional<std::pair<int, int>> arrowStep(const QKeyEvent& key) {
  // The keypad flag is masked out because Qt can set it for plain arrows, as it does on macOS.
  // Shift, Ctrl, Alt or Meta still give none.
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return std::nullopt;
  switch (key.key()) {
    case Qt::Key_Left: return std::pair(-1, 0);
    case Qt::Key_Right: return std::pair(1, 0);
    case Qt::Key_Up: return std::pair(0, -1);
    case Qt::Key_Down: return std::pair(0, 1);
    default: return std::nullopt;
  }
}

}  // namespace

bool ChordBlockCard::event(QEvent* event) {
  // Its arrows win over the page's (which step a bar) while it has the focus.
  if (event->type() == QEvent::ShortcutOverride && arrowStep(*static_cast<QKeyEvent*>(event))) {
    // Accepting the override makes Qt deliver the key as an ordinary press, which then reaches
    // keyPressEvent.
    event->accept();
    return true;
  }
  return ChordShapeCard::event(event);
}

void ChordBlockCard::keyPressEvent(QKeyEvent* event) {
  if (const auto step = arrowStep(*event)) {
    // The arrow is used up even when no callback is set or no card lies that way.
    if (onStep_) onStep_(this, step->first, step->second);
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      onAdd_) {
    onAdd_(block_);
    return;
  }
  ChordShapeCard::keyPressEvent(event);
}

void ChordBlockCard::paintEvent(QPaintEvent* event) {
  ChordShapeCard::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  paintFocusRing(painter, rect(), 10);
}

void ChordBlockCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  ChordShapeCard::mousePressEvent(event);
}

void ChordBlockCard::mouseMoveEvent(QMouseEvent* event) {
  // The distance adds sideways and vertical travel: with a start distance of 10, moving 6 px right
  // and 4 px down begins a drag.
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
    return;
  const QPoint hotSpot = *pressedAt_;
  // Cleared before the drag runs, so one press starts at most one drag; the hot spot was copied
  // out first.
  pressedAt_.reset();
  LaneDrag drag;
  drag.block = block_;
  // Taken before the fade below, so it shows the card as it was when pressed.
  const QPixmap card = picture();
  QPointer<ChordBlockCard> self(this);
  setOpacity(kLeftBehindOpacity);
  runLaneDrag(this, drag, card, hotSpot);
  // The guarded pointer turns null if the card is destroyed during the drag, and then there is
  // nothing to restore.
  if (self) setOpacity(1);
}

ChordPalette::ChordPalette(std::vector<ChordBlock> blocks, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chord-palette"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setBlocks(std::move(blocks));
}

void ChordPalette::setBlocks(std::vector<ChordBlock> blocks) {
  if (blocks == blocks_ && cards_.size() == blocks_.size()) return;
  blocks_ = std::move(blocks);
  // A card may be the source of a drag still on the stack, so old cards go later.
  for (ChordBlockCard* card : cards_) {
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
  }
  cards_.clear();
  for (const ChordBlock& block : blocks_) {
    auto* card = new ChordBlockCard(block, this);
    // The handler reads onAdd_ when it runs, so a callback set later also serves cards built by
    // the constructor.
    card->setOnAdd([this](const ChordBlock& chosen) {
      if (onAdd_) onAdd_(chosen);
    });
    card->setOnStep([this](ChordBlockCard* from, int columns, int rows) { step(from, columns, rows); });
    cards_.push_back(card);
  }
  // No layout manages the cards, so they are placed by hand and shown afterwards; otherwise they
  // would first appear at a default position.
  place();
  for (ChordBlockCard* card : cards_) card->show();
  updateGeometry();
}

void ChordPalette::setOnAdd(ChordBlockCard::Add onAdd) { onAdd_ = std::move(onAdd); }

void ChordPalette::step(ChordBlockCard* from, int columns, int rows) {
  const auto at = std::find(cards_.begin(), cards_.end(), from);
  // A card that setBlocks has already retired is not in the list, so its step is ignored.
  if (at == cards_.end()) return;
  const int index = static_cast<int>(at - cards_.begin());
  const int column = index % kPerRow + columns;
  // From index 8, Up gives 2. From index 5, Right gives column 6 and is refused, even if card 6
  // starts the next row. With 8 cards, Down from 4 gives 10 and is refused too.
  const int target = index + columns + rows * kPerRow;
  // Left and right stay in the row, as the cards are laid out.
  if (column < 0 || column >= kPerRow || target < 0 || target >= static_cast<int>(cards_.size())) return;
  ChordBlockCard* card = cards_[static_cast<std::size_t>(target)];
  card->setFocus(Qt::OtherFocusReason);
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(card);
      break;
    }
  }
}

int ChordPalette::heightForWidth(int) const {
  // Rounds up to whole rows: 13 blocks give (13 + 5) / 6 = 3. No blocks give 0 rows, which needs
  // its own case or the gap term would make the height -10.
  const int rows = (static_cast<int>(blocks_.size()) + kPerRow - 1) / kPerRow;
  return rows == 0 ? 0 : rows * ChordShapeCard::cardHeight() + (rows - 1) * kGap;
}

QSize ChordPalette::sizeHint() const { return {6 * 144 + 5 * kGap, heightForWidth(0)}; }

void ChordPalette::resizeEvent(QResizeEvent*) { place(); }

void ChordPalette::place() {
  const double cardWidth = (width() - (kPerRow - 1) * kGap) / static_cast<double>(kPerRow);
  const int height = ChordShapeCard::cardHeight();
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    const int column = static_cast<int>(i) % kPerRow;
    const int row = static_cast<int>(i) / kPerRow;
    // Both edges are rounded from the exact position, so rounding errors do not add up along the
    // row. At width 900 a card is 141.67 wide: the first spans 0 to 142 and the second 152 to 293.
    const int left = static_cast<int>(std::lround(column * (cardWidth + kGap)));
    const int right = static_cast<int>(std::lround(column * (cardWidth + kGap) + cardWidth));
    // Below 50 px the gaps alone exceed the width and the difference can turn negative, hence the
    // floor of 0.
    cards_[i]->setGeometry(left, row * (height + kGap), std::max(0, right - left), height);
  }
}

}  // namespace kestrum
