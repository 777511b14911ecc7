#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <utility>

#include "app/widgets/sprite.h"

namespace kestrum {
namespace {

TEST(Blur, KeepsMassAndSpreads) {
  QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  dot.setPixel(20, 20, 0xFFFFFFFF);
  // The dot sits in the middle of the image, so a blur of 3 has to reach x = 23, while the corner,
  // 20 pixels away on both axes, stays empty.
  const QImage soft = blurred(dot, 3);
  EXPECT_GT(qAlpha(soft.pixel(23, 20)), 0);
  EXPECT_EQ(qAlpha(soft.pixel(0, 0)), 0);
}

// A drawing in a large transparent image keeps its whole mass at every sigma: the blur reaches as
// far as its passes spread, however small the drawing is against its image.
TEST(Blur, KeepsTheWholeMassOfASmallDrawingInALargeImage) {
  for (const double sigma : {0.8, 3.0, 7.5}) {
    QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(QRect(70, 50, 10, 10), Qt::white);
    const QImage soft = blurred(image, sigma);
    double mass = 0;
    int reachRight = 0;
    for (int y = 0; y < soft.height(); ++y)
      for (int x = 0; x < soft.width(); ++x) {
        mass += qAlpha(soft.pixel(x, y));
        if (qAlpha(soft.pixel(x, y)) > 0) reachRight = std::max(reachRight, x - 79);
      }
    EXPECT_NEAR(mass, 100 * 255, 0.03 * 100 * 255) << sigma;
    EXPECT_GE(reachRight, static_cast<int>(sigma)) << sigma;
    EXPECT_LE(reachRight, static_cast<int>(3 * sigma) + 3) << sigma;
  }
}

// Laid down in pieces, the columns of a drawing are exactly those of the whole, at either pixel
// ratio and at quarter-pixel places. The outer pieces reach past the ends, where the anti-aliased
// edges lie.
TEST(PhasedSprite, ColumnsMatchTheWholeDrawing) {
  for (const double ratio : {1.0, 2.0}) {
    const PhasedSprite bar(QRectF(0, -3, 200, 6),
                           {{[](QPainter& p) {
                             p.setPen(QPen(QColor(200, 180, 90), 3));
                             p.drawLine(QPointF(0, 0), QPointF(200, 0));
                           }}},
                           ratio);
    auto paint = [ratio](auto&& draw) {
      QImage image(static_cast<int>(260 * ratio), static_cast<int>(40 * ratio), QImage::Format_ARGB32_Premultiplied);
      // Set before the painter starts, so that the drawing keeps logical coordinates while the
      // image holds ratio times as many pixels each way.
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter p(&image);
      draw(p);
      return image;
    };
    const QPointF anchor(20.25, 19.5);
    const QImage whole = paint([&](QPainter& p) { bar.draw(p, anchor); });
    const QImage pieces = paint([&](QPainter& p) {
      // Each piece starts where the one before ends; a column painted twice or left out at 37 or
      // 120 would break the equality below.
      for (const auto& [from, to] : {std::pair{-10.0, 37.0}, {37.0, 120.0}, {120.0, 210.0}}) bar.drawColumns(p, anchor, from, to);
    });
    EXPECT_EQ(pieces, whole) << "ratio " << ratio;
    // Columns count from the anchor: 50 to 60 lands on x = 70.25 to 80.25, so 69 and 81 lie just
    // outside.
    const QImage part = paint([&](QPainter& p) { bar.drawColumns(p, anchor, 50, 60); });
    EXPECT_EQ(qAlpha(part.pixel(static_cast<int>(69 * ratio), static_cast<int>(19.5 * ratio))), 0) << "left of the piece";
    EXPECT_GT(qAlpha(part.pixel(static_cast<int>(75 * ratio), static_cast<int>(19.5 * ratio))), 0) << "inside the piece";
    EXPECT_EQ(qAlpha(part.pixel(static_cast<int>(81 * ratio), static_cast<int>(19.5 * ratio))), 0) << "right of the piece";
  }
}

}  // namespace
}  // namespace kestrum
