#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace kestrum {

// The small line icons of the practice controls, drawn on a 24-unit grid.
enum class Glyph { play, pause, replay, repeat, minus, plus, volumeDown, close };

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, QColor color);

// An icon that draws the glyph sharply at any size and pixel ratio, in `color`, or in
// `disabledColor` while its button is disabled.
QIcon glyphIcon(Glyph glyph, QColor color, QColor disabledColor);

}  // namespace kestrum
