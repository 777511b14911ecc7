#pragma once

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kestrum::testing {

// What the widget and its children paint, on a transparent ground, one pixel per logical pixel.
inline QImage snapshot(QWidget& widget) {
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_ARGB32);
}

inline bool isNear(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels within `area` close to `color`; text colours show as the fully inked pixels of glyphs.
inline int countNear(const QImage& image, QRect area, QColor color, int tolerance = 6) {
  int count = 0;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (isNear(image.pixelColor(x, y), color, tolerance)) ++count;
  return count;
}

// The part of `image` that `child` covers, in the coordinates of the snapshot of `top`.
inline QRect areaOf(const QWidget& child, const QWidget& top) {
  return QRect(child.mapTo(&top, QPoint(0, 0)), child.size());
}

// Centre of the first solid square of `side` pixels near `color`: a painted disc, never text.
inline std::optional<QPoint> findBlock(const QImage& image, QRect area, QColor color, int side = 6,
                                       int tolerance = 8) {
  area = area.intersected(image.rect());
  for (int y = area.top(); y + side - 1 <= area.bottom(); ++y)
    for (int x = area.left(); x + side - 1 <= area.right(); ++x) {
      bool solid = true;
      for (int dy = 0; solid && dy < side; ++dy)
        for (int dx = 0; solid && dx < side; ++dx)
          solid = isNear(image.pixelColor(x + dx, y + dy), color, tolerance);
      if (solid) return QPoint(x + side / 2, y + side / 2);
    }
  return std::nullopt;
}

// Width of the span of columns in `area` holding pixels near `color`.
inline int inkWidth(const QImage& image, QRect area, QColor color, int tolerance = 24) {
  int left = area.right() + 1, right = area.left() - 1;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (isNear(image.pixelColor(x, y), color, tolerance)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right >= left ? right - left + 1 : 0;
}

}  // namespace kestrum::testing
