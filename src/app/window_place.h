#pragma once

#include <QList>
#include <QRect>
#include <optional>

#include "core/data/settings.h"

class QWidget;

namespace kestrum {

// The frame to open a remembered window in: as it was, when enough of its top (where it is
// grabbed to move it) lies on one of the screens, its size brought within that screen; none when
// it lies on no screen any more (a monitor unplugged since), so the window takes its usual place.
std::optional<QRect> frameOnScreens(const WindowPlace& place, const QList<QRect>& screens);

// Where the window is now: its normal frame even while maximised or full screen, and which.
WindowPlace placeOf(const QWidget& window);
// Puts a window that is not yet shown where it was (the screens' available areas decide), at its
// usual size otherwise; returns the state to show it in.
Qt::WindowStates restorePlace(QWidget& window, const std::optional<WindowPlace>& place, QSize usual);

}  // namespace kestrum
