/*
 * Icons are drawn from vector paths instead of image files. Each glyph is described once as filled
 * and stroked paths on a common grid, and paintGlyph scales these into whatever box it is given.
 * The icon engine calls the same painter whenever QIcon asks for a picture, picking the colour
 * from the icon's mode.
 */
#include "app/widgets/glyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrum {

namespace {

QPainterPath arrowHead(QPointF tip, QPointF baseA, QPointF baseB) {
  QPainterPath path;
  path.moveTo(tip);
  path.lineTo(baseA);
  path.lineTo(baseB);
  path.closeSubpath();
  return path;
}

// Filled shapes and stroked lines of one glyph, on the 24-unit grid.
struct GlyphShape {
  QPainterPath fill;
  QPainterPath stroke;
};

// The switch has no default: a new Glyph value draws nothing until it gets a case here.
GlyphShape shapeOf(Glyph glyph) {
  GlyphShape shape;
  switch (glyph) {
    case Glyph::play:
      shape.fill = arrowHead({19, 12}, {8, 5}, {8, 19});
      break;
    case Glyph::pause:
      shape.fill.addRect(6, 5, 4, 14);
      shape.fill.addRect(14, 5, 4, 14);
      break;
    case Glyph::minus:
      shape.fill.addRect(5, 11, 14, 2);
      break;
    case Glyph::plus:
      shape.fill.addRect(5, 11, 14, 2);
      shape.fill.addRect(11, 5, 2, 14);
      break;
    case Glyph::replay:
      // A circle run backwards from the top, open at the upper left.
      shape.stroke.arcMoveTo(QRectF(5, 6, 14, 14), 90);
      // Qt's angles grow anticlockwise from three o'clock, so the arc starts at the top, (12, 6),
      // and sweeps 300 degrees clockwise to 150 degrees, near (5.9, 9.5). The arrowhead's base is
      // centred on the start and its tip points into the gap. Without the arcMoveTo, arcTo would
      // first draw a line from the origin.
      shape.stroke.arcTo(QRectF(5, 6, 14, 14), 90, -300);
      shape.fill = arrowHead({7.5, 6}, {12, 2.5}, {12, 9.5});
      break;
    case Glyph::repeat:
      shape.stroke.moveTo(6, 12);
      shape.stroke.lineTo(6, 8);
      shape.stroke.lineTo(15, 8);
      shape.stroke.moveTo(18, 12);
      shape.stroke.lineTo(18, 16);
      shape.stroke.lineTo(9, 16);
      // The arrowheads' bases lie at x = 15 and x = 9, just where the flat-capped lines end.
      shape.fill = arrowHead({19.5, 8}, {15, 4.5}, {15, 11.5});
      shape.fill.addPath(arrowHead({4.5, 16}, {9, 12.5}, {9, 19.5}));
      break;
    case Glyph::volumeDown:
      shape.fill.moveTo(5, 9);
      shape.fill.lineTo(9, 9);
      shape.fill.lineTo(13, 5);
      shape.fill.lineTo(13, 19);
      shape.fill.lineTo(9, 15);
      shape.fill.lineTo(5, 15);
      shape.fill.closeSubpath();
      // The sound wave: the right side of a circle around (16, 12), from 50 degrees above the
      // horizontal to 50 below.
      shape.stroke.arcMoveTo(QRectF(12, 8, 8, 8), 50);
      shape.stroke.arcTo(QRectF(12, 8, 8, 8), 50, -100);
      break;
    case Glyph::close:
      shape.stroke.moveTo(6, 6);
      shape.stroke.lineTo(18, 18);
      shape.stroke.moveTo(18, 6);
      shape.stroke.lineTo(6, 18);
      break;
  }
  return shape;
}

class GlyphEngine : public QIconEngine {
 public:
  GlyphEngine(Glyph glyph, QColor color, QColor disabledColor)
      : glyph_(glyph), color_(color), disabledColor_(disabledColor) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    paintGlyph(*painter, glyph_, rect, mode == QIcon::Disabled ? disabledColor_ : color_);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // A 22 by 22 icon at scale 2 gets 44 by 44 real pixels. The pixel ratio lets paint() go on
    // working in the logical 22 by 22 rectangle.
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new GlyphEngine(glyph_, color_, disabledColor_); }

 private:
  Glyph glyph_;
  QColor color_;
  QColor disabledColor_;
};

}  // namespace

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, QColor color) {
  const GlyphShape shape = shapeOf(glyph);
  // The caller's pen, brush, hint and transform come back at restore().
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // Scaling follows the move, so the box's corner stays in the caller's units. The pen scales too:
  // its width of 2 becomes 4 in a 48-unit box.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  painter.fillPath(shape.fill, color);
  if (!shape.stroke.isEmpty()) {
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.stroke);
  }
  painter.restore();
}

QIcon glyphIcon(Glyph glyph, QColor color, QColor disabledColor) {
  // QIcon takes ownership of the engine.
  return QIcon(new GlyphEngine(glyph, color, disabledColor));
}

}  // namespace kestrum
