#pragma once

#include <QColor>
#include <QGradient>
#include <QRgb>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kestrum::colors {

// The shared look of every screen (0xAARRGGBB).
inline constexpr std::uint32_t kPage = 0xFF1A1814;
inline constexpr std::uint32_t kPanel = 0xFF241F1A;
inline constexpr std::uint32_t kRaised = 0xFF2E2821;
inline constexpr std::uint32_t kLine = 0xFF3A342C;
inline constexpr std::uint32_t kOutline = 0xFF4A433A;
inline constexpr std::uint32_t kText = 0xFFF3EEE6;
inline constexpr std::uint32_t kMuted = 0xFF8A8175;
inline constexpr std::uint32_t kDim = 0xFF5C564E;
inline constexpr std::uint32_t kAccent = 0xFFE4B15A;
inline constexpr std::uint32_t kLightAccent = 0xFFF6D28B;
inline constexpr std::uint32_t kGood = 0xFF3DDC6E;
inline constexpr std::uint32_t kBad = 0xFFE85D75;
inline constexpr std::uint32_t kError = 0xFFCF6679;

inline QColor qcolor(std::uint32_t argb) { return QColor::fromRgba(argb); }

inline constexpr const char* kSans = "Instrument Sans";
inline constexpr const char* kSerif = "Instrument Serif";

}  // namespace kestrum::colors

namespace kestrum {

// For amount >= 0 the colour moves towards opaque white by amount, below 0 towards opaque black;
// every channel, alpha included, is interpolated linearly.
QRgb shade(QRgb color, double amount);
// WCAG 2 relative luminance of the colour's sRGB channels (alpha ignored).
double relativeLuminance(QRgb color);
// Light woods flip many stage colours; decided on the colour, not the theme's name.
bool isLightWood(QRgb wood);
// `color` with its alpha replaced by `opacity` (clamped to 0..1) times 255.
QRgb withOpacity(QRgb color, double opacity);

// Gradient stops from (position, 0xAARRGGBB) pairs.
QGradientStops gradientStops(std::initializer_list<std::pair<double, QRgb>> stops);

}  // namespace kestrum
