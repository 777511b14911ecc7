#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <array>
#include <functional>
#include <vector>

class QPainter;
class QTransform;

namespace kestrum {

// A pre-rendered image placed relative to an anchor point, in logical pixels.
struct Sprite {
  QImage image;
  QPointF offset;

  bool isNull() const { return image.isNull(); }
  void draw(QPainter& painter, QPointF anchor) const;
};

// Designers give shadows as a blur radius; the blur itself takes a sigma.
double sigmaForBlurRadius(double blurRadius);

// Gaussian blur of a premultiplied image, approximated by three box passes per axis.
// sigma is in device pixels; content within 3 sigma of the border bleeds out and is lost.
QImage blurred(const QImage& image, double sigmaPx);

// Draws `paint` (logical coordinates, anchor at the origin) into a transparent image that covers
// `bounds` plus room for the blur, blurs it with sigma (logical pixels) and returns it as a sprite.
Sprite blurredSprite(QRectF bounds, double sigma, double pixelRatio,
                     const std::function<void(QPainter&)>& paint);

// One layer of a drawing around an anchor; blur is a sigma in logical pixels.
struct SpriteLayer {
  std::function<void(QPainter&)> paint;
  double blurSigma = 0;
};

// A drawing that moves across the stage but never changes: it is rendered once for each
// quarter-pixel offset it is asked for and afterwards only copied, whole pixel to whole pixel, so
// it keeps its sub-pixel place without being drawn again. Layers are blurred separately and
// stacked in order. Under a painter that scales or rotates it is drawn resampled instead.
class PhasedSprite {
 public:
  PhasedSprite(QRectF bounds, std::vector<SpriteLayer> layers, double pixelRatio);

  void draw(QPainter& painter, QPointF anchor) const;
  // Only the columns from anchor.x() + from to anchor.x() + to (logical pixels): a long drawing
  // can be laid down in pieces, each at a height of its own.
  void drawColumns(QPainter& painter, QPointF anchor, double from, double to) const;
  QRectF bounds() const { return bounds_; }

 private:
  struct Rendered {
    QImage image;
    QPoint topLeft;  // device pixels from the anchor's pixel
  };
  struct Placed {
    const Rendered* sprite;
    QPoint target;  // device pixel of the image's top-left corner
  };
  const Rendered& phase(int x, int y) const;
  // Whole device pixels copy the phases unchanged; any other transform resamples them.
  bool aligned(const QTransform& toDevice) const;
  Placed placed(const QTransform& toDevice, QPointF anchor) const;

  QRectF bounds_;
  std::vector<SpriteLayer> layers_;
  double pixelRatio_;
  mutable std::array<Rendered, 16> phases_;
};

}  // namespace kestrum
