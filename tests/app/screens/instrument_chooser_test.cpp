/*
 * Checks the first-start instrument screen from its parts up: the drawing of the strings, the two
 * cards with their texts and spacing, and the way a mouse click or a key press ends in the
 * callback given to InstrumentChooser. Most looks are tested on rendered images, by reading single
 * pixels or counting runs of painted ones. Cards animate on hover, so those checks wait for
 * hoverProgress to reach its end value before they measure.
 */
#include "app/screens/instrument_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/theme/colors.h"

namespace kestrum {
namespace {

// The rows of an image in which any pixel is not the background colour, grouped into runs.
std::vector<int> runHeights(const QImage& image, int column) {
  std::vector<int> runs;
  bool inside = false;
  for (int y = 0; y < image.height(); ++y) {
    // Ink is any pixel that is not fully transparent. A column with alphas 0, 9, 9, 0, 9 gives the
    // runs 2 and 1.
    const bool ink = qAlpha(image.pixel(column, y)) > 0;
    if (ink && !inside) runs.push_back(0);
    if (ink) ++runs.back();
    inside = ink;
  }
  return runs;
}

TEST(StringsDrawing, OneLinePerStringThickerTowardsTheLowStrings) {
  for (int count : {4, 6}) {
    StringsDrawing drawing(count);
    drawing.resize(200, 84);
    QImage image(drawing.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the picture,
    // so the transparent fill survives between the lines and they can be told apart.
    drawing.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto runs = runHeights(image, 100);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(count));
    // The first run is the top line and the last the bottom one, so thickness has to grow
    // downwards.
    EXPECT_LT(runs.front(), runs.back());
    const QColor ink = image.pixelColor(100, 84 - 2);
    // The mask removes the alpha byte, because the colour and its opacity are compared separately.
    EXPECT_EQ(ink.rgb() & 0xFFFFFF, colors::kLightAccent & 0xFFFFFF);
    // Opacity is stored in 8 bits, and 0.85 of 255 is no whole number, hence the tolerance.
    EXPECT_NEAR(ink.alphaF(), 0.85, 0.01);
  }
}

TEST(InstrumentChooser, BassCardFirstWithItsTuningAndEachCardChoosesItsInstrument) {
  std::vector<Instrument> chosen;
  InstrumentChooser chooser([&](Instrument i) { chosen.push_back(i); });
  chooser.resize(1280, 720);
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  auto* bass = chooser.findChild<InstrumentCard*>("choose-bass");
  auto* guitar = chooser.findChild<InstrumentCard*>("choose-guitar");
  ASSERT_TRUE(bass && guitar);
  EXPECT_LT(bass->x(), guitar->x());
  // cardRect is in the card widget's own coordinates and the drawn card may be smaller than the
  // widget. Adding x() gives the visible gap between the two cards.
  EXPECT_EQ(guitar->cardRect().left() + guitar->x() - (bass->cardRect().right() + bass->x()), 24);
  EXPECT_EQ(bass->cardRect().width(), 260);
  EXPECT_EQ(chooser.findChild<QLabel*>("choose-bass-strings")->text(), "4 strings · E A D G");
  EXPECT_EQ(chooser.findChild<QLabel*>("choose-guitar-strings")->text(), "6 strings · E A D G B E");
  EXPECT_EQ(bass->cursor().shape(), Qt::PointingHandCursor);
  // The tuning line is muted text: nothing in it is brighter than the muted colour.
  auto* tuning = chooser.findChild<QLabel*>("choose-bass-strings");
  // A label's geometry is relative to its parent, so this grab relies on the tuning label sitting
  // directly in the card.
  const QImage text = bass->grab(tuning->geometry()).toImage();
  int brightest = 0;
  for (int y = 0; y < text.height(); ++y)
    for (int x = 0; x < text.width(); ++x) brightest = std::max(brightest, qRed(text.pixel(x, y)));
  // Equality says two things: some pixel reaches the full muted colour, and none is brighter.
  EXPECT_EQ(brightest, qRed(colors::kMuted));

  QTest::mouseClick(guitar, Qt::LeftButton);
  QTest::mouseClick(bass, Qt::LeftButton);
  // Both clicks are reported in order: the chooser does not shut itself after the first choice.
  EXPECT_EQ(chosen, (std::vector<Instrument>{Instrument::guitar, Instrument::bass}));
}

TEST(InstrumentChooser, ArrowsMoveBetweenTheCardsWithARingAndReturnChooses) {
  std::vector<Instrument> chosen;
  InstrumentChooser chooser([&](Instrument i) { chosen.push_back(i); });
  chooser.resize(1280, 720);
  chooser.show();
  chooser.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
  auto* bass = chooser.findChild<InstrumentCard*>("choose-bass");
  auto* guitar = chooser.findChild<InstrumentCard*>("choose-guitar");
  // Taken before any card is given focus by a key, as the picture to compare the ring with.
  const QImage resting = guitar->grab().toImage();
  chooser.setFocus();
  // Starting from the chooser itself, the first Right lands on the bass card. Right on the guitar
  // card stays there, so the focus does not wrap around, and Down moves from bass to guitar just
  // as Right does.
  const std::pair<Qt::Key, InstrumentCard*> moves[] = {
      {Qt::Key_Right, bass}, {Qt::Key_Right, guitar}, {Qt::Key_Right, guitar}, {Qt::Key_Left, bass}, {Qt::Key_Down, guitar}};
  for (const auto& [key, card] : moves) {
    QWidget* from = QApplication::focusWidget();
    QTest::keyClick(from, key);
    EXPECT_EQ(QApplication::focusWidget(), card) << key << " from " << from->objectName().toStdString();
  }
  // The focused card wears the ring in the light accent around it.
  const QImage ringed = guitar->grab().toImage();
  EXPECT_NE(ringed, resting);
  const QRect card = guitar->cardRect().toRect();
  // Three pixels above the card's top edge is outside the card but still inside its widget, which
  // leaves room for the ring.
  EXPECT_EQ(QColor(ringed.pixel(card.center().x(), card.top() - 3)), colors::qcolor(colors::kLightAccent));
  // Moving the focus must not choose; that takes the Return key below.
  EXPECT_TRUE(chosen.empty());
  QTest::keyClick(guitar, Qt::Key_Return);
  EXPECT_EQ(chosen, (std::vector<Instrument>{Instrument::guitar}));
}

TEST(InstrumentCard, HoverLiftsTheCardWithAGoldBorderAndRaisedFill) {
  InstrumentCard card(Instrument::guitar);
  card.adjustSize();
  card.show();
  const QRectF rest = card.cardRect();
  QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
  QApplication::sendEvent(&card, &enter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.hoverProgress() == 1.0; }, 2000));
  const QRectF lifted = card.cardRect();
  // y grows downwards, so a lifted card has the smaller top and the difference is positive.
  EXPECT_EQ(rest.top() - lifted.top(), InstrumentCard::kLift);

  const QImage image = card.grab().toImage();
  const int midX = static_cast<int>(lifted.center().x());
  // The top border row, and the fill just inside it.
  const QColor border = image.pixelColor(midX, static_cast<int>(lifted.top()));
  EXPECT_GT(border.red(), 150);
  // A light grey would pass the red check alone; the distance between red and blue is what makes
  // the border gold.
  EXPECT_GT(border.red() - border.blue(), 60);
  EXPECT_EQ(image.pixelColor(midX, static_cast<int>(lifted.top()) + 5).rgb(), QColor::fromRgba(colors::kRaised).rgb());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&card, &leave);
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.hoverProgress() == 0.0; }, 2000));
  // The rectangle must return exactly, or repeated hovering would let the card drift.
  EXPECT_EQ(card.cardRect(), rest);
}

}  // namespace
}  // namespace kestrum
