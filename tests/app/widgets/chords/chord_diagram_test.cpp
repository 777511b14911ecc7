#include "app/widgets/chords/chord_diagram.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmapCache>

#include "../widget_probe.h"
#include "app/widgets/stage/stage_ink.h"
#include "chord_fixtures.h"

namespace kestrum {
namespace {

using namespace kestrum::testing;

constexpr QRgb kPaper = 0xFFF4EFE6;
const QColor kInk = QColor::fromRgba(kChartInk);
const QColor kNoteInk = QColor::fromRgba(0xFF6E675E);

QColor finger(FrettingFinger f) { return QColor::fromRgba(fingerColors[fingerSlot(f)]); }

// The diagram of a card on its paper, one pixel per logical pixel.
QImage diagramOf(const char* name) {
  QImage image(kChartSize, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(kPaper));
  QPainter painter(&image);
  paintChordChart(painter, chartFor(card(name).grip, spellsWithFlats(name)));
  return image;
}

// Column x of the diagram and the centre of a fret's row.
int columnX(int column) { return 22 + 16 * column; }
int rowY(int fret, int baseFret) { return 14 + 16 * (fret - (baseFret > 0 ? baseFret : 1)) + 8; }

// A filled dot of radius 7 in `color` centred on `centre` to within a pixel: 14 pixels across its
// middle row, and its span in a column beside the finger number centred on the row.
void expectDot(const QImage& image, QPoint centre, QColor color) {
  SCOPED_TRACE(::testing::Message() << "dot at " << centre.x() << "," << centre.y());
  int left = 999, right = -1, top = 999, bottom = -1;
  for (int x = centre.x() - 10; x <= centre.x() + 10; ++x)
    if (isNear(image.pixelColor(x, centre.y()), color, 12)) left = std::min(left, x), right = std::max(right, x);
  for (int y = centre.y() - 10; y <= centre.y() + 10; ++y)
    if (isNear(image.pixelColor(centre.x() - 5, y), color, 12)) top = std::min(top, y), bottom = std::max(bottom, y);
  EXPECT_NEAR(right - left + 1, 14, 1);
  EXPECT_NEAR((left + right + 1) / 2.0, centre.x(), 1);
  EXPECT_NEAR((top + bottom + 1) / 2.0, centre.y(), 1);
}

// How many pixels of ink a horizontal line has where it crosses column x, from its coverage.
double lineWidthAt(const QImage& image, int x, int fromY, int toY) {
  const double paper = QColor::fromRgba(kPaper).red(), ink = kInk.red();
  double width = 0;
  for (int y = fromY; y <= toY; ++y) width += (paper - image.pixelColor(x, y).red()) / (paper - ink);
  return width;
}

int inkIn(const QImage& image, QRect area, QColor color = kInk) { return countNear(image, area, color, 40); }

TEST(ChordDiagram, OpenCAtTheNut) {
  const QImage image = diagramOf("C");
  // The thick top edge: 3.5 wide around y = 14, between the strings.
  EXPECT_NEAR(lineWidthAt(image, 30, 9, 19), 3.5, 0.3);
  for (int y : {13, 14}) EXPECT_TRUE(isNear(image.pixelColor(30, y), kInk, 6)) << y;
  EXPECT_NEAR(lineWidthAt(image, 30, 25, 35), 1.2, 0.3) << "the first fret line";
  EXPECT_EQ(inkIn(image, QRect(0, 14, 16, 20)), 0) << "no fret number at the nut";
  expectDot(image, {columnX(1), rowY(3, 0)}, finger(FrettingFinger::ring));
  expectDot(image, {columnX(2), rowY(2, 0)}, finger(FrettingFinger::middle));
  expectDot(image, {columnX(4), rowY(1, 0)}, finger(FrettingFinger::indexFinger));
  // The finger number inside a dot is in the finger's number colour (white on the index).
  EXPECT_GT(countNear(image, QRect(columnX(4) - 4, rowY(1, 0) - 5, 9, 11), Qt::white, 40), 3);
  // Open strings are rings: ink on the rim, paper in the middle.
  for (int column : {3, 5}) {
    EXPECT_TRUE(isNear(image.pixelColor(columnX(column) + 4, 7), kInk, 90)) << column;
    EXPECT_TRUE(isNear(image.pixelColor(columnX(column), 7), QColor::fromRgba(kPaper), 4)) << column;
  }
  // The muted lowest string: an X above it and no note name under it; the others are named.
  const int names = 14 + 16 * 4 + 11;
  EXPECT_GT(inkIn(image, QRect(columnX(0) - 5, 2, 11, 11)), 4);
  EXPECT_EQ(inkIn(image, QRect(columnX(0) - 7, names - 6, 14, 12), kNoteInk), 0);
  for (int column = 1; column < 6; ++column)
    EXPECT_GT(inkIn(image, QRect(columnX(column) - 7, names - 6, 14, 12), kNoteInk), 1) << column;
}

TEST(ChordDiagram, SeventhFretBarreWithoutDots) {
  const char* name = "Bm E-shape";  // 7 7 7 9 9 7: an index barre over all six strings
  const ChordChart chart = chartFor(card(name).grip, false);
  ASSERT_EQ(chart.baseFret, 7);
  const QImage image = diagramOf(name);
  EXPECT_NEAR(lineWidthAt(image, 30, 9, 16), 1.2, 0.3) << "a thin top edge away from the nut";
  EXPECT_GT(inkIn(image, QRect(2, 16, 12, 12)), 4) << "the fret number 7 left of the first row";
  // The bar: 10 high on the row of fret 7, from the first column to the last.
  const QColor index = finger(FrettingFinger::indexFinger);
  const int y = rowY(7, 7);
  for (int x : {columnX(0) + 6, columnX(2), columnX(3), columnX(5) - 6}) {
    EXPECT_TRUE(isNear(image.pixelColor(x, y - 4), index, 10)) << x;
    EXPECT_TRUE(isNear(image.pixelColor(x, y + 3), index, 10)) << x;
    // A dot of its own would reach 7 from the row's centre; the bar stops at 5.
    EXPECT_FALSE(isNear(image.pixelColor(x, y - 6), index, 40)) << x;
    EXPECT_FALSE(isNear(image.pixelColor(x, y + 6), index, 40)) << x;
  }
  EXPECT_FALSE(isNear(image.pixelColor(columnX(5) + 4, y), index, 40)) << "the bar ends at the last column";
  EXPECT_GT(countNear(image, QRect(columnX(0) - 4, y - 5, 8, 11), Qt::white, 40), 3) << "a 1 at its left end";
  expectDot(image, {columnX(1), rowY(9, 7)}, finger(FrettingFinger::ring));
  expectDot(image, {columnX(2), rowY(9, 7)}, finger(FrettingFinger::pinky));
}

TEST(ChordDiagram, BbSpelledWithFlatsAndAnXOverTheLowString) {
  EXPECT_TRUE(spellsWithFlats("Bb"));
  EXPECT_TRUE(spellsWithFlats("Eb5 low E"));
  EXPECT_FALSE(spellsWithFlats("C#7"));
  EXPECT_FALSE(spellsWithFlats("B7 A-shape"));
  const ChordChart chart = chartFor(card("Bb").grip, spellsWithFlats("Bb"));
  std::vector<std::string> notes;
  for (const ChartString& s : chart.strings) notes.push_back(s.note.value_or("-"));
  EXPECT_EQ(notes, (std::vector<std::string>{"-", "Bb", "F", "Bb", "D", "F"}));

  const QImage image = diagramOf("Bb");
  EXPECT_EQ(chart.baseFret, 0);
  EXPECT_GT(inkIn(image, QRect(columnX(0) - 5, 2, 11, 11)), 4) << "X";
  const int names = 14 + 16 * 4 + 11;
  EXPECT_EQ(inkIn(image, QRect(columnX(0) - 7, names - 6, 14, 12), kNoteInk), 0);
  // "Bb" is wider than "F" under the same kind of string.
  const int bb = inkWidth(image, QRect(columnX(1) - 8, names - 6, 17, 12), kNoteInk, 40);
  const int f = inkWidth(image, QRect(columnX(2) - 8, names - 6, 17, 12), kNoteInk, 40);
  EXPECT_GT(bb, f + 3);
  // The index lies from the second column to the last; middle, ring and pinky stand on fret 3.
  EXPECT_TRUE(isNear(image.pixelColor(columnX(3), rowY(1, 0) + 4), finger(FrettingFinger::indexFinger), 10));
  expectDot(image, {columnX(2), rowY(3, 0)}, finger(FrettingFinger::middle));
  expectDot(image, {columnX(3), rowY(3, 0)}, finger(FrettingFinger::ring));
  expectDot(image, {columnX(4), rowY(3, 0)}, finger(FrettingFinger::pinky));
}

TEST(ChordShapeCard, NameOverTheDiagramOnTheGroupColour) {
  const ChordBlock& bb = card("Bb");
  ChordShapeCard shape(bb.name, bb.grip, 0xFFE4EEF6);
  shape.resize(shape.sizeHint());
  EXPECT_EQ(shape.sizeHint().width(), 144);
  const QImage image = snapshot(shape);
  const QColor paper = QColor::fromRgba(0xFFE4EEF6);
  EXPECT_TRUE(isNear(image.pixelColor(shape.width() / 2, shape.height() - 3), paper, 2));
  EXPECT_FALSE(isNear(image.pixelColor(0, 0), paper, 40)) << "rounded corners";
  const int diagramTop = shape.height() - 6 - 132;
  EXPECT_GT(inkIn(image, QRect(8, 8, 128, diagramTop - 10)), 10) << "the name";
  // The diagram sits 8 in from the side under the name: the dot of the middle finger on fret 3.
  expectDot(image, {8 + columnX(2), diagramTop + rowY(3, 0)}, finger(FrettingFinger::middle));
  shape.setOpacity(0.35);
  const QImage faded = snapshot(shape);
  EXPECT_NEAR(faded.pixelColor(shape.width() / 2, shape.height() - 3).alpha(), 0.35 * 255, 2) << "the card left behind";
  EXPECT_EQ(shape.picture().toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(shape.width() / 2, shape.height() - 3),
            paper) << "the dragged picture is at full strength";
}

TEST(ChordShapeCard, EachDiagramIsPaintedOncePerPixelRatio) {
  QPixmapCache::clear();
  const ChordBlock& c = card("Cadd9");
  ChordShapeCard first(c.name, c.grip, 0xFFF8E8EA), second(c.name, c.grip, 0xFFF8E8EA);
  first.resize(first.sizeHint());
  second.resize(second.sizeHint());
  const int before = chordChartsPainted();
  snapshot(first);
  snapshot(second);
  snapshot(first);
  EXPECT_EQ(chordChartsPainted(), before + 1);
  EXPECT_EQ(chordChartPixmap(first.chart(), 2).size(), QSize(256, 264));
  EXPECT_EQ(chordChartsPainted(), before + 2);
}

}  // namespace
}  // namespace kestrum
