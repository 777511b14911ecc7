#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "app/widgets/stage/board_painter.h"
#include "app/widgets/stage/stage_ink.h"
#include "core/data/settings.h"

namespace kestrum {
namespace {

QImage boardOf(const NeckTheme& theme, Instrument instrument = Instrument::guitar,
               double width = 1280, std::vector<int> tuning = {}) {
  const StageMetrics metrics{instrument, {width, kStageHeight}, 170, std::move(tuning)};
  QImage image(static_cast<int>(width), static_cast<int>(kStageHeight),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  BoardPainter(theme, metrics).paint(painter, metrics.size);
  return image;
}

// Blends each channel linearly and rounds it; the alpha of both inputs is ignored and the result
// is opaque. From black to white at 0.16 a channel becomes 40.8, so 41.
QRgb mix(QRgb from, QRgb to, double t) {
  auto m = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return qRgb(m(qRed(from), qRed(to)), m(qGreen(from), qGreen(to)), m(qBlue(from), qBlue(to)));
}

// Allows 2 steps per channel for rounding in the painter's gradients; alpha is not compared.
void expectNear(QRgb actual, QRgb expected, const char* what) {
  EXPECT_NEAR(qRed(actual), qRed(expected), 2) << what;
  EXPECT_NEAR(qGreen(actual), qGreen(expected), 2) << what;
  EXPECT_NEAR(qBlue(actual), qBlue(expected), 2) << what;
}

TEST(BoardPainter, GrainSeedsFromTheThemeName) {
  EXPECT_EQ(grainSeed("Ebony"), 467560783);
  EXPECT_EQ(grainSeed("Maple"), 474920039);
  // This seed does not fit in 32 bits, so the sum must be carried in a 64-bit type.
  EXPECT_EQ(grainSeed("Rosewood"), 14298411073194);
}

TEST(BoardPainter, SameThemeAndSizeGiveTheSamePixels) {
  const auto themes = neckThemes();
  const QImage first = boardOf(themes[1]);
  EXPECT_EQ(first, boardOf(themes[1]));
  EXPECT_NE(first, boardOf(themes[0]));
  // The image starts transparent, so alpha 0 here means that the board left the corner unpainted.
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0) << "rounded corner";
  EXPECT_EQ(qAlpha(first.pixel(640, 168)), 255);
}

// Without grain, a column away from the nut, the lamp and the darker right side shows the wood
// gradient under the light: near the top the dark edge (row 0 carries the outline), at 27 % of the
// height the sheen.
TEST(BoardPainter, LightWoodTakesTheSofterShadeAndStrongerSheen) {
  struct Case {
    QRgb wood;
    double edge;   // black at the top row
    double sheen;  // white at 27 % of the height
  };
  // The light wood gets 0.34 * 0.6 = 0.204 of black at the edge and 0.16 of white in the sheen,
  // where the darker two get 0.34 and 0.07.
  const Case cases[] = {{neckThemes()[2].wood, 0.34 * 0.6, 0.16},
                        {neckThemes()[0].wood, 0.34, 0.07},
                        {neckThemes()[1].wood, 0.34, 0.07}};
  for (const Case& c : cases) {
    const NeckTheme plain{"Plain", c.wood, 0xFF000000, 0xFF000000, 0};
    const QImage board = boardOf(plain);
    const QRgb top = shade(c.wood, 0.06);
    // Row 1 has its centre at 1.5, so the edge has already lost a little on its way to zero at 24
    // % of the height. The wood below it runs from the lighter shade at the top to its plain
    // colour at half the height.
    const double edge = c.edge * (1 - 1.5 / kStageHeight / 0.24);
    expectNear(board.pixel(640, 1), mix(mix(top, c.wood, 1.5 / kStageHeight / 0.5), 0xFF000000, edge),
               "top edge");
    const double t = 90.5 / kStageHeight;
    const QRgb wood = mix(top, c.wood, t / 0.5);
    // The sheen rises from nothing at 10 % of the height to its peak at 27 %; this form holds only
    // for rows above the peak.
    const double sheen = c.sheen * (1 - (0.27 - t) / 0.17);
    expectNear(board.pixel(640, 90), mix(wood, 0xFFFFFFFF, sheen), "sheen");
  }
}

// Dark runs down the middle of the slots, one per string, centred on the string (the darker ends
// of the nut are left out).
std::vector<double> slotCentres(const QImage& board) {
  std::vector<double> centres;
  int start = -1;
  for (int y = 30; y < board.height() - 30; ++y) {
    const bool dark = qGray(board.pixel(49, y)) < 140;
    if (dark && start < 0) start = y;
    if (!dark && start >= 0) {
      // y is the first bright row after the run, so the mean of start and y is the true middle:
      // dark rows 63 to 66 end at y = 67 and give 65. A run still open when the loop ends is not
      // counted.
      centres.push_back((start + y) / 2.0);
      start = -1;
    }
  }
  return centres;
}

TEST(BoardPainter, NutHasASlotPerString) {
  const NeckTheme& ebony = neckThemes()[0];
  struct Case {
    Instrument instrument;
    std::vector<int> tuning;
    std::vector<double> strings;
  };
  // Five and six strings of a bass fit where a guitar's six do.
  const Case cases[] = {{Instrument::guitar, {}, {65, 109, 153, 197, 241, 285}},
                        {Instrument::bass, {}, {82, 144, 206, 268}},
                        {Instrument::bass, {43, 38, 33, 28, 23}, {65, 120, 175, 230, 285}},
                        {Instrument::bass, {48, 43, 38, 33, 28, 23}, {65, 109, 153, 197, 241, 285}}};
  for (const Case& c : cases) {
    const std::vector<double> found = slotCentres(boardOf(ebony, c.instrument, 1280, c.tuning));
    ASSERT_EQ(found.size(), c.strings.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.strings[i], 0.5);
  }
}

// Frets are written from the capo: the nut says where it is, above its first string.
TEST(BoardPainter, NutShowsTheCapo) {
  auto nutTop = [](int capo) {
    const StageMetrics metrics{Instrument::guitar, {1280, kStageHeight}, 170, {}, capo};
    QImage image(1280, static_cast<int>(kStageHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    BoardPainter(neckThemes()[0], metrics).paint(painter, metrics.size);
    painter.end();
    int dark = 0;
    for (int y = 24; y < 44; ++y)
      for (int x = 4; x < 50; ++x) dark += qGray(image.pixel(x, y)) < 110;
    return dark;
  };
  EXPECT_EQ(nutTop(0), 0);
  EXPECT_GT(nutTop(2), 20) << "the words on the bone";
  const StageMetrics plain{Instrument::guitar, {1280, kStageHeight}, 170};
  StageMetrics capo = plain;
  capo.capo = 2;
  EXPECT_TRUE(BoardPainter(neckThemes()[0], capo).shouldRepaint(BoardPainter(neckThemes()[0], plain)));
}

TEST(BoardPainter, RepaintsOnlyForAnotherThemeOrMetrics) {
  const auto themes = neckThemes();
  const StageMetrics metrics{Instrument::guitar, {1280, kStageHeight}, 170};
  const BoardPainter board(themes[0], metrics);
  // Only the wood colour differs, and that alone must not cause a repaint; another theme or a
  // wider stage must.
  NeckTheme recoloured = themes[0];
  recoloured.wood = 0xFFFFFFFF;
  EXPECT_FALSE(BoardPainter(recoloured, metrics).shouldRepaint(board));
  EXPECT_TRUE(BoardPainter(themes[2], metrics).shouldRepaint(board));
  StageMetrics wider = metrics;
  wider.size.setWidth(1300);
  EXPECT_TRUE(BoardPainter(themes[0], wider).shouldRepaint(board));
}

}  // namespace
}  // namespace kestrum
