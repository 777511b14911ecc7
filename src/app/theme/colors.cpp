/*
 * Colour arithmetic on packed 0xAARRGGBB values: blending towards white or black, judging how
 * light a colour is, replacing alpha, and turning packed stops into Qt gradient stops.
 */
#include "app/theme/colors.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

QRgb shade(QRgb color, double amount) {
  const double t = std::clamp(std::abs(amount), 0.0, 1.0);
  const int target = amount >= 0 ? 255 : 0;
  // At amount 0.5 a channel of 100 becomes lround(100 + 155 * 0.5) = 178; at -0.5 it becomes 50.
  auto mix = [t](int from, int to) {
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  return qRgba(mix(qRed(color), target), mix(qGreen(color), target), mix(qBlue(color), target),
               mix(qAlpha(color), 255));
}

double relativeLuminance(QRgb color) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) +
         0.0722 * linear(qBlue(color));
}

bool isLightWood(QRgb wood) { return relativeLuminance(wood) > 0.5; }

QRgb withOpacity(QRgb color, double opacity) {
  // The cast to unsigned comes before the shift because an alpha of 128 or more would not fit a
  // signed 32-bit value.
  return (color & 0x00FFFFFFu) |
         (static_cast<QRgb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)) << 24);
}

QGradientStops gradientStops(std::initializer_list<std::pair<double, QRgb>> stops) {
  QGradientStops out;
  for (auto [at, color] : stops) out.push_back({at, QColor::fromRgba(color)});
  return out;
}

}  // namespace kestrum
