/*
 * Checks the painting of a small level bar: how much of its 96 pixels is filled, when the fill
 * turns from green to red, and that its corners are cut. Levels are set directly and pixels of the
 * snapshot are compared.
 */
#include "app/widgets/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/theme/colors.h"
#include "widget_probe.h"

namespace kestrum {
namespace {

using testing::isNear;
using testing::snapshot;

TEST(LevelMeter, FillsItsShareInGreenOrRed) {
  struct Case {
    double level;
    int filledPx;  // of 96
    std::uint32_t fill;
  };
  // Full scale is 0.2: a level of 0.1 fills half, 48 of 96, and 0.17 is 0.85 of the scale, 81.6,
  // listed as 81. Negative and NaN levels leave the bar empty.
  const Case cases[] = {
      {0.19, 91, colors::kBad},   // 95 %: nearly full reads red
      {0.1, 48, colors::kGood},   // half
      {0.17, 81, colors::kGood},  // exactly 0.85 is still green
      {0.5, 96, colors::kBad},    // clamped
      {0.0, 0, colors::kGood},
      {-1.0, 0, colors::kGood},
      {std::nan(""), 0, colors::kGood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LevelMeter meter;
    meter.setLevel(c.level);
    const QImage image = snapshot(meter);
    ASSERT_EQ(image.size(), QSize(96, 8));
    // The samples sit two pixels either side of the fill's end; the limits keep them inside the
    // image and off its ends.
    if (c.filledPx > 4) {
      EXPECT_TRUE(isNear(image.pixelColor(c.filledPx - 2, 4), colors::qcolor(c.fill)));
    }
    if (c.filledPx < 92) {
      EXPECT_TRUE(isNear(image.pixelColor(c.filledPx + 2, 4), colors::qcolor(colors::kLine)));
    }
  }
}

TEST(LevelMeter, RoundsItsCorners) {
  LevelMeter meter;
  meter.setLevel(0.2);
  const QImage image = snapshot(meter);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_TRUE(isNear(image.pixelColor(48, 0), colors::qcolor(colors::kBad)));
}

}  // namespace
}  // namespace kestrum
