/*
 * Checks that laid-out texts are cached by their whole key and that a note part drawn as a sprite
 * looks like the same disc painted directly.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/widgets/stage/stage_ink.h"
#include "core/data/settings.h"

namespace kestrum {
namespace {

TEST(StageInk, TextsAreLaidOutOncePerKey) {
  const StageInk ink(neckThemes()[0], 16);
  const StageText& first = ink.text("12", 0xFFFFFFFF, 16);
  // Addresses are compared, not contents: the same key must return the very same object. The
  // reference is read again after two more texts are added, so entries must not move as the cache
  // grows.
  EXPECT_EQ(&ink.text("12", 0xFFFFFFFF, 16), &first);
  EXPECT_NE(&ink.text("12", 0x80FFFFFF, 16), &first) << "the colour's alpha is part of the key";
  EXPECT_NE(&ink.text("12", 0xFFFFFFFF, 16, "Instrument Serif"), &first);
  // One entry each for the first text, the other alpha and the other font family; the repeated
  // request adds none.
  EXPECT_EQ(ink.textCount(), 3u);
  EXPECT_DOUBLE_EQ(first.height(), 16) << "line height 1.0";
  EXPECT_GT(first.width(), 0);
}

// A part drawn through the painter's opacity matches the same paint drawn faded.
TEST(StageInk, FadedPartMatchesAFadedPaint) {
  const StageInk ink(neckThemes()[0], 16);
  QImage viaSprite(64, 64, QImage::Format_ARGB32_Premultiplied), direct = viaSprite;
  viaSprite.fill(Qt::transparent);
  direct.fill(Qt::transparent);
  {
    QPainter painter(&viaSprite);
    painter.setOpacity(0.5);
    ink.part(NotePart::glass, 1, fingerColors[2]).draw(painter, QPointF(32.25, 32));
  }
  {
    QPainter painter(&direct);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the painter instead of the ellipse carries the brush along, since a brush is placed
    // in the painter's coordinates.
    painter.translate(32.25, 32);
    painter.setOpacity(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink.glass(FrettingFinger::ring));
    painter.drawEllipse(QPointF(0, 0), 16, 16);
  }
  // The largest difference in any channel of any pixel, so that one bad spot cannot hide in an
  // average.
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb a = viaSprite.pixel(x, y), b = direct.pixel(x, y);
      worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                        std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace kestrum
