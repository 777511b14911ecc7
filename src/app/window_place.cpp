/*
 * Turns a window's place into plain numbers and back again. placeOf reads a live window;
 * restorePlace passes such a place, with the available area of each screen, through frameOnScreens
 * and sizes the window from the answer. Both ends use Qt's geometry without the title bar and
 * borders, so saving and restoring doesn't make the window creep.
 */
#include "app/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kestrum {

namespace {
// As much of the window's top as a player needs to grab it and drag it back.
constexpr int kGrabWidthPx = 120;
constexpr int kGrabHeightPx = 40;
}  // namespace

std::optional<QRect> frameOnScreens(const WindowPlace& place, const QList<QRect>& screens) {
  const QRect frame(place.x, place.y, place.width, place.height);
  for (const QRect& screen : screens) {
    const QRect top = frame.intersected(QRect(frame.left(), frame.top(), frame.width(), kGrabHeightPx));
    const QRect seen = top.intersected(screen);
    // A window smaller than the grab area has to show its full width or height instead. On a 1920
    // px wide screen at 0, an 800 px wide window at x = 1800 shows 120 px and just passes.
    if (seen.width() < std::min(kGrabWidthPx, frame.width()) || seen.height() < std::min(kGrabHeightPx, frame.height()))
      continue;
    // Cutting the size first keeps each clamp's upper limit from falling below its lower one,
    // which std::clamp requires.
    QRect kept(frame.topLeft(), frame.size().boundedTo(screen.size()));
    // Brought wholly onto the screen once its size fits there.
    kept.moveLeft(std::clamp(kept.left(), screen.left(), screen.right() - kept.width() + 1));
    kept.moveTop(std::clamp(kept.top(), screen.top(), screen.bottom() - kept.height() + 1));
    return kept;
  }
  return std::nullopt;
}

WindowPlace placeOf(const QWidget& window) {
  const Qt::WindowStates state = window.windowState();
  const bool aside = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
  // While maximised or full screen, geometry() would give the enlarged frame; it serves only when
  // Qt has no valid normal one.
  const QRect frame = aside && window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
  return {frame.x(), frame.y(), frame.width(), frame.height(), bool(state & Qt::WindowMaximized),
          bool(state & Qt::WindowFullScreen)};
}

Qt::WindowStates restorePlace(QWidget& window, const std::optional<WindowPlace>& place, QSize usual) {
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
  const std::optional<QRect> frame = place ? frameOnScreens(*place, screens) : std::nullopt;
  if (!frame) {
    window.resize(usual);
    return Qt::WindowNoState;
  }
  // The normal frame goes in before the returned state is applied, so the window has it to come
  // back to.
  window.setGeometry(*frame);
  Qt::WindowStates state = Qt::WindowNoState;
  if (place->maximized) state |= Qt::WindowMaximized;
  if (place->fullScreen) state |= Qt::WindowFullScreen;
  return state;
}

}  // namespace kestrum
