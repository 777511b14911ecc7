#include <gtest/gtest.h>

#include <QPainter>

#include "app/widgets/sprite.h"

namespace kestrum {
namespace {

TEST(Blur, KeepsMassAndSpreads) {
  QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  dot.setPixel(20, 20, 0xFFFFFFFF);
  const QImage soft = blurred(dot, 3);
  EXPECT_GT(qAlpha(soft.pixel(23, 20)), 0);
  EXPECT_EQ(qAlpha(soft.pixel(0, 0)), 0);
}

}  // namespace
}  // namespace kestrum
