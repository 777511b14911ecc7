#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "app/widgets/chords/chord_diagram.h"
#include "core/music/chord_catalog.h"

namespace kestrum {

// One palette card: the block's card in its group's colour, which can be dragged onto the lane.
// While dragged, the card under the pointer is this card and the one left behind is faded.
// Reached by Tab, it wears the focus ring, Return adds it to the lane's end and the arrows move to
// the card beside, above or below.
class ChordBlockCard : public ChordShapeCard {
 public:
  using Add = std::function<void(const ChordBlock&)>;
  using Step = std::function<void(ChordBlockCard*, int columns, int rows)>;
  explicit ChordBlockCard(const ChordBlock& block, QWidget* parent = nullptr);
  const ChordBlock& block() const { return block_; }
  void setOnAdd(Add onAdd) { onAdd_ = std::move(onAdd); }
  void setOnStep(Step onStep) { onStep_ = std::move(onStep); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ChordBlock block_;
  std::optional<QPoint> pressedAt_;
  Add onAdd_;
  Step onStep_;
};

// The cards of the chosen group and section, six to a row with 10 px between cards and rows.
class ChordPalette : public QWidget {
 public:
  static constexpr int kGap = 10;
  static constexpr int kPerRow = 6;

  explicit ChordPalette(std::vector<ChordBlock> blocks = {}, QWidget* parent = nullptr);
  // Makes the cards anew only when the blocks differ.
  void setBlocks(std::vector<ChordBlock> blocks);
  const std::vector<ChordBlockCard*>& cards() const { return cards_; }
  // What Return on a card does: add that card's chord to the lane.
  void setOnAdd(ChordBlockCard::Add onAdd);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  // Moves the focus from a card to the one so many columns and rows away, when there is one.
  void step(ChordBlockCard* from, int columns, int rows);

  std::vector<ChordBlock> blocks_;
  std::vector<ChordBlockCard*> cards_;
  ChordBlockCard::Add onAdd_;
};

}  // namespace kestrum
