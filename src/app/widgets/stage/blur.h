#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <functional>

class QPainter;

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

}  // namespace kestrum
