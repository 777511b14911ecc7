/*
 * Checks the grid of chord cards: where they lie at a given width, how they take their group's
 * colour and name, and how they are worked from the keyboard. The blocks of a group become cards
 * through the constructor or setBlocks, and cards() lists them row by row, so an index stands for
 * a place in the grid. The keyboard tests need the palette shown and its window active before a
 * card can take the focus.
 */
#include "app/widgets/chords/chord_palette.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "../widget_probe.h"
#include "app/widgets/chords/chord_picker.h"
#include "chord_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

TEST(ChordPalette, SixCardsARowWithTenPixelGaps) {
  ChordPalette palette(blocksIn(ChordGroup::open, ""));
  palette.resize(1226, palette.heightForWidth(1226));
  palette.show();
  const auto& cards = palette.cards();
  ASSERT_EQ(cards.size(), 9u);
  const int height = ChordShapeCard::cardHeight();
  // Nine cards, six to a row, need two rows with one gap between them.
  EXPECT_EQ(palette.heightForWidth(1226), 2 * height + 10);
  struct Place {
    int index, x, y;
  };
  // Five gaps of 10 px leave 1176 of the 1226 px, so a card is 196 wide and columns start 206
  // apart. Card 8 is third in the second row, at 2 × 206 = 412.
  for (Place p : {Place{0, 0, 0}, Place{1, 206, 0}, Place{5, 1030, 0}, Place{6, 0, height + 10}, Place{8, 412, height + 10}}) {
    SCOPED_TRACE(p.index);
    EXPECT_EQ(cards[p.index]->geometry(), QRect(p.x, p.y, 196, height));
  }
  // The sixth card ends at the palette's right edge.
  EXPECT_EQ(cards[5]->geometry().right(), 1225);
  EXPECT_EQ(cards[1]->objectName(), "chord-block-open-C");
}

TEST(ChordPalette, CardsTakeTheirGroupsColourAndName) {
  struct Case {
    ChordGroup group;
    const char* section;
    const char* key;
    QRgb color;
  };
  const Case cases[] = {
      {ChordGroup::open, "", "chord-block-open-G", 0xFFF4EFE6},
      {ChordGroup::barre, "A minor", "chord-block-barre-Bbm", 0xFFE4EEF6},
      {ChordGroup::seventh, "m7", "chord-block-seventh-Am7", 0xFFE5F2E6},
      {ChordGroup::sus, "", "chord-block-sus-Asus2", 0xFFF8F1D8},
      {ChordGroup::power, "", "chord-block-power-E5", 0xFFE8E6F2},
      {ChordGroup::more, "", "chord-block-more-Ddim", 0xFFF8E8EA},
  };
  // One palette goes through all the groups, so each setBlocks must also replace the previous
  // group's names and colours.
  ChordPalette palette;
  palette.resize(1000, 400);
  palette.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    palette.setBlocks(blocksIn(c.group, c.section));
    ChordBlockCard* first = palette.cards().front();
    EXPECT_EQ(first->objectName(), c.key);
    const QImage image = snapshot(*first);
    EXPECT_TRUE(isNear(image.pixelColor(first->width() / 2, first->height() - 3), QColor::fromRgba(c.color), 1));
  }
  // The same blocks again keep the same cards.
  const ChordBlockCard* kept = palette.cards().front();
  palette.setBlocks(blocksIn(ChordGroup::more, ""));
  EXPECT_EQ(palette.cards().front(), kept);
}

TEST(ChordPalette, ACardReachedByTabWearsTheRingAndReturnAddsIt) {
  ChordPalette palette(blocksIn(ChordGroup::open, ""));
  std::vector<std::string> added;
  palette.setOnAdd([&](const ChordBlock& block) { added.push_back(block.name); });
  palette.resize(1226, palette.heightForWidth(1226));
  palette.show();
  palette.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&palette));
  ChordBlockCard* c = palette.cards()[1];
  EXPECT_TRUE(c->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(c->toolTip(), "Add C to the lane, or drag it there (Return)");
  const QImage plain = snapshot(*c);
  c->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(c->hasFocus());
  EXPECT_NE(snapshot(*c), plain) << "no focus shown";
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  // Qt marks the keypad's Enter with KeypadModifier, so that modifier must not block it, while
  // Shift must. Four keys therefore give two entries.
  for (const Key& k : {Key{Qt::Key_Return, Qt::NoModifier}, Key{Qt::Key_Enter, Qt::KeypadModifier},
                       Key{Qt::Key_Return, Qt::ShiftModifier}, Key{Qt::Key_Space, Qt::NoModifier}})
    QTest::keyClick(c, k.key, k.modifiers);
  EXPECT_EQ(added, (std::vector<std::string>{"C", "C"})) << "Return and Enter add it, nothing else";
  // Tab goes on to the next card.
  QTest::keyClick(c, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), palette.cards()[2]);
}

TEST(ChordPalette, ArrowsMoveTheFocusAcrossTheRowsOfCards) {
  ChordPalette palette(blocksIn(ChordGroup::open, ""));  // nine cards: six, then three
  palette.resize(1226, palette.heightForWidth(1226));
  palette.show();
  palette.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&palette));
  const auto& cards = palette.cards();
  struct Step {
    Qt::Key key;
    int from, to;
  };
  // Up and Down move by six and stay put where no card lies: 1 goes to 7, but 5 would need an
  // eleventh index. Left and Right stop at the ends of a row, so 5 does not go on to 6.
  const Step steps[] = {
      {Qt::Key_Right, 0, 1}, {Qt::Key_Down, 1, 7},  {Qt::Key_Right, 7, 8}, {Qt::Key_Right, 8, 8},
      {Qt::Key_Up, 8, 2},    {Qt::Key_Up, 2, 2},    {Qt::Key_Down, 5, 5},  {Qt::Key_Right, 5, 5},
      {Qt::Key_Left, 6, 6},  {Qt::Key_Left, 4, 3},
  };
  for (const Step& s : steps) {
    // Each step sets its own starting card, so a wrong move does not upset the steps after it.
    cards[s.from]->setFocus(Qt::TabFocusReason);
    QKeyEvent override(QEvent::ShortcutOverride, s.key, Qt::NoModifier);
    // The event starts out accepted, so without this the check below would pass even if the card
    // did nothing.
    override.ignore();
    QApplication::sendEvent(cards[s.from], &override);
    EXPECT_TRUE(override.isAccepted()) << "the page's arrows wait while a card has the focus";
    QTest::keyClick(cards[s.from], s.key);
    EXPECT_EQ(QApplication::focusWidget(), cards[s.to]) << s.from << " " << s.key;
  }
}

}  // namespace
}  // namespace kestrum
