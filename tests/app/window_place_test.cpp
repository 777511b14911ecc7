#include "app/window_place.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kestrum {
namespace {

TEST(WindowPlace, OpensWhereItWasWhileItsTopLiesOnAScreen) {
  // A laptop's screen and a monitor to its right, a little lower.
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 200, 2560, 1440)};
  struct Case {
    WindowPlace place;
    std::optional<QRect> frame;
  };
  const Case cases[] = {
      {{100, 80, 1280, 720}, QRect(100, 80, 1280, 720)},
      {{2000, 300, 1600, 1000}, QRect(2000, 300, 1600, 1000)},          // on the monitor
      {{1800, 100, 1280, 720}, QRect(640, 100, 1280, 720)},             // its top on the laptop: brought onto it
      {{100, 80, 3000, 2000}, QRect(0, 0, 1920, 1080)},                 // larger than the screen
      {{5000, 300, 1280, 720}, std::nullopt},                           // the monitor it was on is gone
      {{100, -700, 1280, 720}, std::nullopt},                           // its top above every screen
      {{-1250, 80, 1280, 720}, std::nullopt},                           // only 30 px of it left on a screen
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameOnScreens(c.place, screens), c.frame) << c.place.x << "," << c.place.y;
}

TEST(WindowPlace, AWindowRestoredKeepsItsFrameAndStateAndOneNeverPlacedTakesTheUsualSize) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const WindowPlace place{screen.x() + 30, screen.y() + 20, 700, 500, false, true};
  QWidget window;
  EXPECT_EQ(restorePlace(window, place, QSize(1280, 720)), Qt::WindowFullScreen);
  EXPECT_EQ(window.geometry(), QRect(place.x, place.y, 700, 500));
  EXPECT_EQ(placeOf(window), (WindowPlace{place.x, place.y, 700, 500, false, false}));

  QWidget fresh;
  EXPECT_EQ(restorePlace(fresh, std::nullopt, QSize(640, 400)), Qt::WindowNoState);
  EXPECT_EQ(fresh.size(), QSize(640, 400));
}

}  // namespace
}  // namespace kestrum
