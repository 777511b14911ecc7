/*
 * Drives a shown lane bar with synthetic drops, mouse moves, keys, wheel turns and clicks, and
 * checks both the resulting chords and what is drawn. Bar plays the owner: the widget reports an
 * edit through a callback, the callback computes the next lane, and apply stores it and hands it
 * back with setLane. Right after an event, b.lane is therefore the data and the chips are its
 * view. The last test leaves the widget out and checks how a drag is written to and read from mime
 * data.
 */
#include "app/widgets/chords/chord_lane_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>

#include "../widget_probe.h"
#include "app/theme/colors.h"
#include "app/widgets/chords/lane_drag_data.h"
#include "chord_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

// A lane bar whose owner applies every edit and passes the lane back, as the screen does.
struct Bar {
  std::vector<LaneChord> lane;
  std::vector<int> durationsReported;
  // Index given to the latest remove callback, or -1 while there has been none.
  int removed = -1;
  // Declared last, so it is built after the members its callbacks write to and destroyed before
  // them.
  ChordLaneBar bar{{},
                   {.accept = [this](const LaneDrag& d, int gap) { apply(acceptLaneDrop(lane, d, gap)); },
                    .setDuration =
                        [this](int i, int ms) {
                          durationsReported.push_back(ms);
                          apply(setLaneDuration(lane, i, ms));
                        },
                    .remove =
                        [this](int i) {
                          removed = i;
                          apply(removeLaneChord(lane, i));
                        }}};
  explicit Bar(std::vector<LaneChord> start = {}) {
    bar.resize(900, 48);
    apply(std::move(start));
    bar.show();
  }
  // The callbacks compute next from lane, so it comes by value and is complete before lane is
  // overwritten.
  void apply(std::vector<LaneChord> next) {
    lane = std::move(next);
    bar.setLane(lane);
  }
  LaneChip& chip(int i) { return *bar.chips().at(static_cast<std::size_t>(i)); }
};

std::unique_ptr<QMimeData> dataOf(const LaneDrag& drag) { return std::unique_ptr<QMimeData>(laneDragData(drag)); }

// Delivers one event synchronously. Qt gives a move NoButton as its cause, while buttons says what
// is held down, so a drag step passes LeftButton there and a release passes NoButton.
void mouse(QWidget& widget, QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
  const QPointF global = widget.mapToGlobal(local);
  QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

TEST(ChordLaneBar, ChipWidthsAndStretching) {
  struct Width {
    int ms, px;
  };
  // The widths fit 72 px plus one for every 40 ms, with the fraction dropped: 1234 / 40 is 30.85,
  // so 72 + 30 = 102.
  for (Width w : {Width{2000, 122}, Width{400, 82}, Width{6000, 222}, Width{1234, 102}})
    EXPECT_EQ(laneChipWidth(w.ms), w.px) << w.ms;
  struct Stretch {
    int ms;
    double dx;
    int expected;
  };
  // A pixel is worth 25 ms, rounded to a whole millisecond and held within 400 to 6000: 0.5 px
  // gives 2012.5, so 2013, and -100 px would give -500, so 400.
  const Stretch cases[] = {
      {2000, 100, 4500}, {2000, 1, 2025},   {2000, 0.5, 2013}, {2000, -40, 1000},
      {2000, -100, 400}, {5000, 100, 6000}, {6000, 1, 6000},   {400, -1, 400},
  };
  for (const Stretch& c : cases) EXPECT_EQ(stretchedDurationMs(c.ms, c.dx), c.expected) << c.ms << " " << c.dx;
}

TEST(ChordLaneBar, EmptyLaneIsOneDropTarget) {
  Bar b;
  EXPECT_EQ(b.bar.objectName(), "chord-lane");
  EXPECT_EQ(b.bar.height(), 48);
  ASSERT_TRUE(b.bar.emptyGap()->isVisible());
  EXPECT_EQ(b.bar.emptyGap()->objectName(), "chord-lane-empty");
  EXPECT_EQ(b.bar.emptyGap()->width(), 900);
  EXPECT_TRUE(b.bar.chips().empty());
  EXPECT_FALSE(b.bar.endGap()->isVisible());

  auto data = dataOf(cardDrag("C"));
  bool lit = false;
  // The highlight ends with the drop, so it has to be sampled while the drag hovers and checked
  // again afterwards.
  EXPECT_TRUE(dropOn(*b.bar.emptyGap(), *data, [&] { lit = b.bar.emptyGap()->hovered(); }));
  EXPECT_TRUE(lit);
  EXPECT_FALSE(b.bar.emptyGap()->hovered());
  ASSERT_EQ(namesIn(b.lane), (std::vector<std::string>{"C"}));
  EXPECT_FALSE(b.bar.emptyGap()->isVisible());
  ASSERT_EQ(b.bar.chips().size(), 1u);
  EXPECT_EQ(b.chip(0).width(), 122);
  EXPECT_EQ(b.chip(0).objectName(), "lane-chip-0");
  EXPECT_TRUE(b.bar.endGap()->isVisible());
  EXPECT_EQ(b.bar.endGap()->width(), 64);
  EXPECT_EQ(b.bar.endGap()->x(), 122 + 8);
}

// A drop on a chip inserts before it, and the end gap stands for the place after the last chip.
// Chip 1 dropped on chip 2 would go before Am, where it already is, so the order stays the same.
TEST(ChordLaneBar, DropsOnChipsAndGaps) {
  struct Case {
    const char* what;
    LaneDrag drag;
    int target;  // a chip, or -1 for the end gap
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"card on a chip lands before it", cardDrag("D"), 1, {"C", "D", "G", "Am"}},
      {"card on the end gap", cardDrag("D"), -1, {"C", "G", "Am", "D"}},
      {"chip on itself", moveDrag(1), 1, {"C", "G", "Am"}},
      {"chip on the one after it", moveDrag(1), 2, {"C", "G", "Am"}},
      {"first chip to the end", moveDrag(0), -1, {"G", "Am", "C"}},
      {"last chip to the front", moveDrag(2), 0, {"Am", "C", "G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bar b(laneOf({"C", "G", "Am"}));
    const std::vector<LaneChip*> before = b.bar.chips();
    QWidget& target = c.target < 0 ? static_cast<QWidget&>(*b.bar.endGap()) : b.chip(c.target);
    bool lit = false;
    auto data = dataOf(c.drag);
    EXPECT_TRUE(dropOn(target, *data, [&] {
      lit = c.target < 0 ? b.bar.endGap()->hovered() : b.chip(c.target).hovered();
    }));
    EXPECT_TRUE(lit);
    EXPECT_EQ(namesIn(b.lane), c.after);
    // The chips that were there are changed in place, so a drag under way keeps its source.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(b.bar.chips()[i], before[i]);
    // The widgets stay in place while the chords move between them: once the last chip goes to the
    // front, the first widget shows Am instead of C.
    for (std::size_t i = 0; i < b.lane.size(); ++i) EXPECT_EQ(b.bar.chips()[i]->chord(), b.lane[i]);
  }
}

TEST(ChordLaneBar, ForeignDropsChangeNothing) {
  Bar b(laneOf({"C"}));
  auto foreign = foreignData();
  // This and the next one carry the lane's own mime type, so the payload itself has to be refused:
  // an unknown card name, then an index that is not a number.
  QMimeData unknownCard;
  unknownCard.setData(kLaneDragMime, "card:H7");
  QMimeData garbage;
  garbage.setData(kLaneDragMime, "lane:two");
  for (QWidget* target : std::initializer_list<QWidget*>{b.bar.endGap(), &b.chip(0)}) {
    for (const QMimeData* data : std::initializer_list<const QMimeData*>{foreign.get(), &unknownCard, &garbage}) {
      // Starts true, so the check below also fails if dropOn never runs the callback.
      bool lit = true;
      EXPECT_FALSE(dropOn(*target, *data, [&] { lit = b.chip(0).hovered() || b.bar.endGap()->hovered(); }));
      EXPECT_FALSE(lit);
    }
  }
  EXPECT_EQ(namesIn(b.lane), (std::vector<std::string>{"C"}));
}

TEST(ChordLaneBar, StaysWhenAFingerStaysFromTheChordBefore) {
  struct Case {
    std::vector<std::string> lane;
    std::vector<bool> stays;
  };
  // Each flag concerns the step from the chord on the left, so the first chip, which has none, is
  // false. In the third lane Am to C and E to Em keep a finger, while C to E does not.
  const Case cases[] = {
      {{"C", "Am"}, {false, true}},
      {{"G", "C"}, {false, false}},
      {{"Am", "C", "E", "Em"}, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    Bar b(laneOf(c.lane));
    for (std::size_t i = 0; i < c.lane.size(); ++i) EXPECT_EQ(b.chip(static_cast<int>(i)).stays(), c.stays[i]) << c.lane[i];
  }
  // The word itself: gold ink left of the close button on the Am chip, none on the C chip.
  Bar b(laneOf({"C", "Am"}));
  const QImage image = snapshot(b.bar);
  const QRect closeOfAm = areaOf(*b.chip(1).findChild<QToolButton*>("lane-remove-1"), b.bar);
  const QRect closeOfC = areaOf(*b.chip(0).findChild<QToolButton*>("lane-remove-0"), b.bar);
  const QColor gold = colors::qcolor(colors::kAccent);
  EXPECT_GT(countNear(image, QRect(closeOfAm.left() - 34, 14, 30, 20), gold, 30), 10);
  EXPECT_EQ(countNear(image, QRect(closeOfC.left() - 12, 14, 10, 20), gold, 30), 0);
}

TEST(ChordLaneBar, HandleDragStretchesByTwentyFiveMsAPixelWithinLimits) {
  struct Case {
    int startMs;
    std::vector<double> moves;  // successive pointer positions from the press, in px
    int endMs;
  };
  // Each move counts from the pointer's previous position and from the duration already held at
  // the limit. In the third case 60 px would give 6500 and is held at 6000, then going back to 20
  // px takes off 40 × 25 = 1000 and leaves 5000. Counting from the press would give 5500.
  const Case cases[] = {
      {2000, {25, 50, 75, 100}, 4500},
      {2000, {-30, -60, -64}, 400},
      {5000, {60, 20}, 5000},  // held at 6000, then back by 40 px
      {2000, {}, 2000},
  };
  for (const Case& c : cases) {
    Bar b(laneOf({"G", "C"}, c.startMs));
    auto* handle = b.chip(1).findChild<QWidget*>("lane-handle-1");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->toolTip(), "Drag to change how long it rings (\u2190 \u2192)");
    EXPECT_EQ(handle->size(), QSize(14, 36));
    EXPECT_EQ(handle->geometry().right(), b.chip(1).width() - 1);
    LaneChip* chip = &b.chip(1);
    const QPointF start(7, 18);
    mouse(*handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The chip grows under the pointer; positions are where the pointer is on the screen.
    const QPointF origin = handle->mapToGlobal(start);
    // The position is mapped anew for each event, because the handle sits at the chip's right edge
    // and shifts whenever a move changes the width.
    for (double x : c.moves) mouse(*handle, QEvent::MouseMove, handle->mapFromGlobal(origin + QPointF(x, 0)), Qt::LeftButton);
    mouse(*handle, QEvent::MouseButtonRelease, handle->mapFromGlobal(origin + QPointF(c.moves.empty() ? 0 : c.moves.back(), 0)),
          Qt::NoButton);
    EXPECT_EQ(b.lane[1].durationMs, c.endMs) << c.startMs;
    EXPECT_EQ(b.lane[0].durationMs, c.startMs) << "the other chord keeps its time";
    // If the chip were rebuilt during the drag, the handle receiving the moves would go with it.
    EXPECT_EQ(&b.chip(1), chip);
    EXPECT_EQ(b.chip(1).width(), laneChipWidth(c.endMs));
    for (int ms : b.durationsReported) EXPECT_TRUE(ms >= 400 && ms <= 6000) << ms;
  }
}

TEST(ChordLaneBar, AFocusedHandleStepsTheChordWithTheArrows) {
  struct Case {
    int startMs;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    int endMs;
  };
  // An arrow is worth 250 ms within the same limits: from 500 the first Left would reach 250 and
  // is held at 400, and the second changes nothing. Up and Shift+Right are not steps.
  const Case cases[] = {
      {2000, {{Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Right, Qt::NoModifier}}, 2500},
      {2000, {{Qt::Key_Left, Qt::NoModifier}}, 1750},
      {500, {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Left, Qt::NoModifier}}, 400},
      {5900, {{Qt::Key_Right, Qt::NoModifier}}, 6000},
      {2000, {{Qt::Key_Up, Qt::NoModifier}, {Qt::Key_Right, Qt::ShiftModifier}}, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    Bar b(laneOf({"G", "C"}, c.startMs));
    // A widget gets keyboard focus only in the active window, so the test waits for that before
    // calling setFocus.
    b.bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b.bar));
    auto* handle = b.chip(1).findChild<QWidget*>("lane-handle-1");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->focusPolicy() & Qt::TabFocus);
    const QImage plain = snapshot(*handle);
    handle->setFocus(Qt::TabFocusReason);
    EXPECT_NE(snapshot(*handle), plain) << "no focus shown";
    // The page's arrows step bars: the focused handle takes them first.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Left, Qt::NoModifier);
    // A new key event starts out accepted; clearing the flag makes isAccepted() show whether the
    // handle claimed the key.
    override.ignore();
    QApplication::sendEvent(handle, &override);
    EXPECT_TRUE(override.isAccepted());
    for (const auto& [key, modifiers] : c.keys) QTest::keyClick(handle, key, modifiers);
    EXPECT_EQ(b.lane[1].durationMs, c.endMs);
    EXPECT_EQ(b.lane[0].durationMs, c.startMs) << "the other chord keeps its time";
    EXPECT_TRUE(handle->hasFocus()) << "the chip changed in place";
  }
}

TEST(ChordLaneBar, ALongLaneScrollsSidewaysAndShowsWhatWasAdded) {
  Bar b(laneOf({"C", "G", "Am", "F", "Dm", "E"}, 6000));  // 6 × 230 px in a 900 px bar
  auto* scroll = b.bar.findChild<QScrollArea*>("chord-lane-scroll");
  QScrollBar* bar = scroll->horizontalScrollBar();
  // The scroll range depends on the layout having run, so the test waits for it instead of reading
  // it at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 1000));
  EXPECT_EQ(bar->value(), 0);
  QWheelEvent down(QPointF(100, 24), scroll->viewport()->mapToGlobal(QPointF(100, 24)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(scroll->viewport(), &down);
  EXPECT_EQ(bar->value(), 60) << "a notch of the wheel moves the lane 60 px";

  auto data = dataOf(cardDrag("D"));
  ASSERT_TRUE(dropOn(*b.bar.endGap(), *data));
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 0; }, 1000));
  // The gap's geometry is in the coordinates of the scrolled content; taking off the scroll value
  // gives its place in the viewport.
  const QRect shown = b.bar.endGap()->geometry().translated(-bar->value(), 0);
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the gap after the new chord";
}

TEST(ChordLaneBar, CloseRemovesThatChord) {
  Bar b(laneOf({"C", "G", "Am"}));
  b.chip(1).findChild<QToolButton*>("lane-remove-1")->click();
  EXPECT_EQ(b.removed, 1);
  EXPECT_EQ(namesIn(b.lane), (std::vector<std::string>{"C", "Am"}));
  EXPECT_EQ(b.bar.chips().size(), 2u);
  // Names follow the index, so Am is renumbered from 2 to 1 and the next click on lane-remove-1
  // removes it.
  EXPECT_EQ(b.chip(1).objectName(), "lane-chip-1");
  EXPECT_EQ(b.bar.endGap()->position(), 2);
  b.chip(1).findChild<QToolButton*>("lane-remove-1")->click();
  b.chip(0).findChild<QToolButton*>("lane-remove-0")->click();
  EXPECT_TRUE(b.lane.empty());
  EXPECT_TRUE(b.bar.emptyGap()->isVisible());
}

TEST(ChordLaneBar, HoverLightsTheBorder) {
  Bar b(laneOf({"C"}));
  const QColor gold = colors::qcolor(colors::kAccent);
  const QRect gap = areaOf(*b.bar.endGap(), b.bar);
  const QRect chip = areaOf(b.chip(0), b.bar);
  auto data = dataOf(cardDrag("G"));
  EXPECT_EQ(countNear(snapshot(b.bar), gap, gold, 20), 0);
  QDragEnterEvent enter(b.bar.endGap()->rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b.bar.endGap(), &enter);
  // One gold column on each side of the 48 px high gap would make 96 pixels; a whole border has
  // more.
  EXPECT_GT(countNear(snapshot(b.bar), gap, gold, 20), 2 * 48);
  QDragLeaveEvent leave;
  QApplication::sendEvent(b.bar.endGap(), &leave);
  EXPECT_EQ(countNear(snapshot(b.bar), gap, gold, 20), 0);
  // The chip's border goes from 1 to 2 px of gold; its name is gold throughout.
  const int idle = countNear(snapshot(b.bar), chip, gold, 20);
  QDragEnterEvent onChip(b.chip(0).rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&b.chip(0), &onChip);
  // The margin equals one more row of gold along the top and bottom of a 122 px wide chip, 244
  // pixels.
  EXPECT_GT(countNear(snapshot(b.bar), chip, gold, 20), idle + 2 * 122);
}

TEST(LaneDragData, RoundTripsAndRefusesStrangers) {
  // The mime data is destroyed at the end of this statement, so the result must not point into it.
  // A card drag fills only block, a move only fromIndex.
  const auto card = laneDragFrom(dataOf(cardDrag("Bb E-shape")).get());
  ASSERT_TRUE(card && card->block);
  EXPECT_EQ(card->block->name, "Bb E-shape");
  EXPECT_FALSE(card->fromIndex);
  const auto move = laneDragFrom(dataOf(moveDrag(3)).get());
  ASSERT_TRUE(move && move->fromIndex);
  EXPECT_EQ(*move->fromIndex, 3);
  EXPECT_FALSE(move->block);
  EXPECT_FALSE(laneDragFrom(foreignData().get()));
  EXPECT_FALSE(laneDragFrom(nullptr));
  // The mime type is right throughout, so the text decides: a prefix with nothing after it, an
  // unknown card, a negative or non-numeric index and a foreign prefix are all refused.
  for (const char* payload : {"", "card:", "card:H7", "lane:", "lane:-1", "lane:x", "file:/etc/passwd"}) {
    QMimeData data;
    data.setData(kLaneDragMime, payload);
    EXPECT_FALSE(laneDragFrom(&data)) << payload;
  }
}

}  // namespace
}  // namespace kestrum
