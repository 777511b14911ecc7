/*
 * Paints drawings once, blurred where needed, into images that can be drawn again cheaply.
 * blurred() approximates a Gaussian with three box passes and serves both kinds of sprite.
 * blurredSprite() makes a single image with an offset from its anchor. PhasedSprite keeps up to
 * sixteen images, one for each quarter-pixel position across and down, rendered when first needed;
 * draw() and drawColumns() pick one through placed() so that its pixels land exactly on device
 * pixels, and fall back to a resampled or clipped draw under other transforms.
 */
#include "app/widgets/sprite.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrum {

void Sprite::draw(QPainter& painter, QPointF anchor) const {
  if (!image.isNull()) painter.drawImage(anchor + offset, image);
}

// A radius of 10 gives 5.7735 + 0.5 = 6.2735. Zero skips the added half, so that an unblurred
// shadow stays sharp.
double sigmaForBlurRadius(double blurRadius) {
  return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

namespace {

// Widths of three boxes whose repeated averaging approximates a Gaussian of this sigma.
std::array<int, 3> boxWidths(double sigma) {
  constexpr int n = 3;
  const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  // Odd widths have a middle pixel, so the passes do not shift the image.
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) /
                   (-4.0 * lower - 4.0);
  // For sigma 2 the ideal width is √17 ≈ 4.12, so lower is 3 and upper 5; m is -24 / -16 = 1.5,
  // rounded to 2, and the widths are 3, 3 and 5.
  const int lowerCount = static_cast<int>(std::lround(m));
  std::array<int, 3> widths{};
  for (int i = 0; i < n; ++i) widths[i] = i < lowerCount ? lower : upper;
  return widths;
}

// One running-sum box pass over `count` pixels spaced `stride` apart into a contiguous `dst`;
// outside the line is transparent.
void boxLine(const QRgb* src, QRgb* dst, int count, int stride, int radius) {
  // The window sum gains one pixel and loses one per step, so the cost does not grow with the
  // radius. dst must not overlap src, because pixels are read again when they leave the window.
  const int width = 2 * radius + 1;
  std::array<int, 4> sum{};
  auto add = [&](int i, int sign) {
    if (i < 0 || i >= count) return;
    const QRgb p = src[i * stride];
    sum[0] += sign * qAlpha(p);
    sum[1] += sign * qRed(p);
    sum[2] += sign * qGreen(p);
    sum[3] += sign * qBlue(p);
  };
  for (int i = -radius; i < radius; ++i) add(i, 1);
  for (int i = 0; i < count; ++i) {
    add(i + radius, 1);
    // Half the width is added to round to nearest. The divisor stays the full width at the ends
    // too, so edges fade: alphas 0, 255, 0 with radius 1 become 85, 85, 85.
    dst[i] = qRgba((sum[1] + width / 2) / width, (sum[2] + width / 2) / width,
                            (sum[3] + width / 2) / width, (sum[0] + width / 2) / width);
    add(i - radius, -1);
  }
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect opaqueArea(const QImage& image) {
  // Reads pixels as QRgb, so the image must be 32-bit with alpha. A wholly transparent image gives
  // a null rectangle.
  const int width = image.width(), height = image.height();
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int first = 0;
    while (first < width && qAlpha(row[first]) == 0) ++first;
    if (first == width) continue;
    // This row has a visible pixel at first, so the scan back from the right stops without a
    // bounds check.
    int last = width - 1;
    while (qAlpha(row[last]) == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

// The result is premultiplied even when nothing is blurred; averaging such pixels keeps the colour
// of transparent ones from bleeding in.
QImage blurred(const QImage& image, double sigmaPx) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (sigmaPx < 0.3 || out.isNull()) return out;
  const std::array<int, 3> boxes = boxWidths(sigmaPx);
  // Only the drawing and as far as the passes spread it can change: everything else is
  // transparent before and after, so the passes run over that area alone, to the same pixels.
  int spread = 0;
  // Each pass reaches one radius further: widths 3, 3 and 5 spread 1 + 1 + 2 = 4 pixels. The area
  // is then cut to the image, so callers must leave a margin for the blur.
  for (int box : boxes) spread += std::max(0, (box - 1) / 2);
  const QRect area = opaqueArea(out).adjusted(-spread, -spread, spread, spread) & out.rect();
  if (area.isEmpty()) return out;
  const int w = area.width();
  const int h = area.height();
  std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
  // bits() detaches the copy, so the caller's image stays unchanged even where the conversion
  // shared its pixels.
  auto* bits = reinterpret_cast<QRgb*>(out.bits()) + area.left();
  const int stride = static_cast<int>(out.bytesPerLine() / sizeof(QRgb));
  bits += static_cast<std::ptrdiff_t>(area.top()) * stride;
  for (int box : boxes) {
    const int radius = (box - 1) / 2;
    // A box of width 1 changes nothing; at sigma 0.3 all three widths are 1.
    if (radius <= 0) continue;
    for (int y = 0; y < h; ++y) {
      QRgb* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
      boxLine(row, line.data(), w, 1, radius);
      std::copy_n(line.data(), w, row);
    }
    for (int x = 0; x < w; ++x) {
      boxLine(bits + x, line.data(), h, stride, radius);
      for (int y = 0; y < h; ++y) bits[x + static_cast<std::ptrdiff_t>(y) * stride] = line[static_cast<size_t>(y)];
    }
  }
  return out;
}

Sprite blurredSprite(QRectF bounds, double sigma, double pixelRatio,
                     const std::function<void(QPainter&)>& paint) {
  // For sigma 2 this is 7 units a side, enough for the blur to fade out before the image ends.
  const double margin = std::ceil(3.0 * sigma) + 1.0;
  const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
  const QRectF snapped(std::floor(area.left()), std::floor(area.top()),
                       std::ceil(area.right()) - std::floor(area.left()),
                       std::ceil(area.bottom()) - std::floor(area.top()));
  QImage image(qMax(1, qCeil(snapped.width() * pixelRatio)),
               qMax(1, qCeil(snapped.height() * pixelRatio)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(pixelRatio);
  {
    // The inner scope ends the painter before the pixels are read for the blur.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(-snapped.topLeft());
    paint(painter);
  }
  // Sigma is in logical units, while blurred() counts image pixels.
  QImage soft = blurred(image, sigma * pixelRatio);
  soft.setDevicePixelRatio(pixelRatio);
  return Sprite{soft, snapped.topLeft()};
}

PhasedSprite::PhasedSprite(QRectF bounds, std::vector<SpriteLayer> layers, double pixelRatio)
    : bounds_(bounds), layers_(std::move(layers)), pixelRatio_(pixelRatio) {}

// x and y are quarter pixels from 0 to 3, so phase(1, 2) is entry 9. A null image marks an entry
// not yet rendered.
const PhasedSprite::Rendered& PhasedSprite::phase(int x, int y) const {
  Rendered& rendered = phases_[static_cast<std::size_t>(y * 4 + x)];
  if (!rendered.image.isNull()) return rendered;
  double reach = 0;
  for (const SpriteLayer& layer : layers_) reach = std::max(reach, std::ceil(3 * layer.blurSigma) + 1);
  const QPointF shift(x / 4.0, y / 4.0);
  const QRectF device(bounds_.topLeft() * pixelRatio_ + shift, bounds_.size() * pixelRatio_);
  const QRect area = device.adjusted(-reach * pixelRatio_ - 1, -reach * pixelRatio_ - 1,
                                     reach * pixelRatio_ + 1, reach * pixelRatio_ + 1)
                         .toAlignedRect();
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  auto paintInto = [&](QImage& target, const SpriteLayer& layer) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Points are scaled first and then moved, so the shift is in device pixels whatever the ratio.
    painter.translate(shift - QPointF(area.topLeft()));
    painter.scale(pixelRatio_, pixelRatio_);
    layer.paint(painter);
  };
  for (const SpriteLayer& layer : layers_) {
    if (layer.blurSigma <= 0) {
      paintInto(image, layer);
      continue;
    }
    // A blurred layer gets an image of its own; blurring in place would also soften the layers
    // already painted beneath it.
    QImage soft(area.size(), QImage::Format_ARGB32_Premultiplied);
    soft.fill(Qt::transparent);
    paintInto(soft, layer);
    QPainter painter(&image);
    painter.drawImage(0, 0, blurred(soft, layer.blurSigma * pixelRatio_));
  }
  // Most of the room is transparent: keep only what shows, since every copy costs its area.
  const QRect used = opaqueArea(image);
  // An empty drawing keeps one transparent pixel, so that the null check above takes it as
  // rendered and does not repeat the work.
  QImage trimmed = used.isEmpty() ? QImage(1, 1, QImage::Format_ARGB32_Premultiplied)
                                  : image.copy(used);
  if (used.isEmpty()) trimmed.fill(Qt::transparent);
  trimmed.setDevicePixelRatio(pixelRatio_);
  rendered = {std::move(trimmed), area.topLeft() + (used.isEmpty() ? QPoint() : used.topLeft())};
  return rendered;
}

// Rotation, shear, mirroring or another scale would need resampling, so the stored pixels could
// not be copied one to one.
bool PhasedSprite::aligned(const QTransform& toDevice) const {
  return toDevice.type() <= QTransform::TxScale && qFuzzyCompare(toDevice.m11(), pixelRatio_) &&
         qFuzzyCompare(toDevice.m22(), pixelRatio_);
}

PhasedSprite::Placed PhasedSprite::placed(const QTransform& toDevice, QPointF anchor) const {
  const QPointF device = toDevice.map(anchor);
  // Quarter pixels, rounded; a full pixel carries into the whole part.
  const QPoint quarters(static_cast<int>(std::lround(device.x() * 4)),
                        static_cast<int>(std::lround(device.y() * 4)));
  // Shift and mask round down for negatives too: -0.3 becomes -1 quarter, which is pixel -1 and
  // phase 3, or -0.25. Likewise 10.9 becomes 44 quarters, pixel 11 and phase 0.
  const QPoint whole(quarters.x() >> 2, quarters.y() >> 2);
  const Rendered& sprite = phase(quarters.x() & 3, quarters.y() & 3);
  return {&sprite, whole + sprite.topLeft};
}

void PhasedSprite::draw(QPainter& painter, QPointF anchor) const {
  const QTransform& toDevice = painter.deviceTransform();
  if (!aligned(toDevice)) {
    const Rendered& base = phase(0, 0);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // topLeft is in device pixels and the painter works in logical units, hence the division.
    painter.drawImage(anchor + QPointF(base.topLeft) / pixelRatio_, base.image);
    painter.restore();
    return;
  }
  const auto [sprite, target] = placed(toDevice, anchor);
  // The target is a whole device pixel; it is mapped back because the painter applies its
  // transform again.
  painter.drawImage(toDevice.inverted().map(QPointF(target)), sprite->image);
}

void PhasedSprite::drawColumns(QPainter& painter, QPointF anchor, double from, double to) const {
  const QTransform& toDevice = painter.deviceTransform();
  if (!aligned(toDevice)) {
    painter.save();
    painter.setClipRect(QRectF(anchor.x() + from, anchor.y() + bounds_.top() - 1, to - from, bounds_.height() + 2),
                        Qt::IntersectClip);
    draw(painter, anchor);
    painter.restore();
    return;
  }
  const auto [sprite, target] = placed(toDevice, anchor);
  // Turns a logical distance from the anchor into an image column. Two calls that share an edge
  // round it to the same column, so neighbouring pieces neither overlap nor leave a gap.
  auto column = [&](double x) {
    return static_cast<int>(std::lround((anchor.x() + x) * pixelRatio_ + toDevice.dx())) - target.x();
  };
  const int first = std::max(0, column(from));
  const int last = std::min(sprite->image.width(), column(to));
  // The range is empty, narrower than a column after rounding, or wholly outside the trimmed
  // image.
  if (last <= first) return;
  painter.drawImage(toDevice.inverted().map(QPointF(target.x() + first, target.y())), sprite->image,
                    QRectF(first, 0, last - first, sprite->image.height()));
}

}  // namespace kestrum
