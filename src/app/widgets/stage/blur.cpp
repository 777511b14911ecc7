/*
 * Paints a callback's drawing into a transparent image and softens it with repeated box averages.
 * blurredSprite makes the image with a margin for the blur and runs the callback, then passes the
 * pixels to blurred, which takes its box widths from boxWidths. Sigma is in logical pixels until
 * blurredSprite multiplies it by the pixel ratio on the way into blurred.
 */
#include "app/widgets/stage/blur.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrum {

void Sprite::draw(QPainter& painter, QPointF anchor) const {
  if (!image.isNull()) painter.drawImage(anchor + offset, image);
}

// A radius of 0 or less gives exactly 0, which blurred returns unsoftened; a radius of 1.5 gives
// about 1.37.
double sigmaForBlurRadius(double blurRadius) {
  return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

namespace {

// Widths of three boxes whose repeated averaging approximates a Gaussian of this sigma.
std::array<int, 3> boxWidths(double sigma) {
  constexpr int n = 3;
  // A box of width w has variance (w * w - 1) / 12, and n passes add up; solving for sigma squared
  // gives this width. Sigma 2 gives 4.12.
  const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  // An odd width keeps the box centred on a pixel, so nothing shifts: 4.12 becomes 3, with 5 as
  // the upper width.
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  // The number of narrow boxes that brings the total variance closest to sigma squared. Sigma 2
  // gives 1.5, rounded to 2, hence widths 3, 3 and 5.
  const double m = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) /
                   (-4.0 * lower - 4.0);
  const int lowerCount = static_cast<int>(std::lround(m));
  std::array<int, 3> widths{};
  for (int i = 0; i < n; ++i) widths[i] = i < lowerCount ? lower : upper;
  return widths;
}

// One running-sum box pass over `count` pixels spaced `stride` apart; outside is transparent.
void boxLine(const QRgb* src, QRgb* dst, int count, int stride, int radius) {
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
  // Preloads all but the last pixel of the first window; the loop adds that one before it writes.
  for (int i = -radius; i < radius; ++i) add(i, 1);
  for (int i = 0; i < count; ++i) {
    add(i + radius, 1);
    // Adding width / 2 rounds to nearest. The divisor stays the full width at the ends, so edges
    // fade: a lone alpha of 255 under width 3 becomes 85.
    dst[i * stride] = qRgba((sum[1] + width / 2) / width, (sum[2] + width / 2) / width,
                            (sum[3] + width / 2) / width, (sum[0] + width / 2) / width);
    // Reads a source pixel behind the one just written, so src and dst must not be the same
    // memory.
    add(i - radius, -1);
  }
}

}  // namespace

QImage blurred(const QImage& image, double sigmaPx) {
  // Premultiplied channels keep the colour of transparent pixels from bleeding into the average.
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (sigmaPx < 0.3 || out.isNull()) return out;
  const int w = out.width();
  const int h = out.height();
  std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
  for (int box : boxWidths(sigmaPx)) {
    const int radius = (box - 1) / 2;
    // A width of 1 averages a pixel with itself. Sigma 0.6 gives widths 1, 1 and 3, so one box
    // does all the work.
    if (radius <= 0) continue;
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
      boxLine(row, line.data(), w, 1, radius);
      std::copy_n(line.data(), w, row);
    }
    auto* bits = reinterpret_cast<QRgb*>(out.bits());
    const int stride = static_cast<int>(out.bytesPerLine() / sizeof(QRgb));
    for (int x = 0; x < w; ++x) {
      boxLine(bits + x, line.data(), h, stride, radius);
      for (int y = 0; y < h; ++y) bits[x + y * stride] = line[static_cast<size_t>(y)];
    }
  }
  return out;
}

Sprite blurredSprite(QRectF bounds, double sigma, double pixelRatio,
                     const std::function<void(QPainter&)>& paint) {
  const double margin = std::ceil(3.0 * sigma) + 1.0;
  const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
  // Rounds outwards to whole logical pixels, so the sprite's offset is whole: a left edge of -6.6
  // becomes -7.
  const QRectF snapped(std::floor(area.left()), std::floor(area.top()),
                       std::ceil(area.right()) - std::floor(area.left()),
                       std::ceil(area.bottom()) - std::floor(area.top()));
  QImage image(qMax(1, qCeil(snapped.width() * pixelRatio)),
               qMax(1, qCeil(snapped.height() * pixelRatio)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(pixelRatio);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Moves the area's corner to the image's first pixel, which keeps the callback's origin on the
    // anchor.
    painter.translate(-snapped.topLeft());
    paint(painter);
  }
  QImage soft = blurred(image, sigma * pixelRatio);
  soft.setDevicePixelRatio(pixelRatio);
  return Sprite{soft, snapped.topLeft()};
}

}  // namespace kestrum
