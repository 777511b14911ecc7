/*
 * Compile-time colours and two font family names. The values equal constants in colors.h, some
 * under other names (kGold is kAccent there, kMutedText is kMuted), so a change has to be made in
 * both to keep them equal.
 */
#pragma once

#include <QRgb>

// The shared look: every screen draws with these colours (0xAARRGGBB).
namespace kestrum::palette {

inline constexpr QRgb kPage = 0xFF1A1814;
inline constexpr QRgb kPanel = 0xFF241F1A;
inline constexpr QRgb kRaised = 0xFF2E2821;
inline constexpr QRgb kLine = 0xFF3A342C;
inline constexpr QRgb kOutline = 0xFF4A433A;
inline constexpr QRgb kText = 0xFFF3EEE6;
inline constexpr QRgb kMutedText = 0xFF8A8175;
inline constexpr QRgb kDimText = 0xFF5C564E;
inline constexpr QRgb kGold = 0xFFE4B15A;
inline constexpr QRgb kLightGold = 0xFFF6D28B;
inline constexpr QRgb kGood = 0xFF3DDC6E;
inline constexpr QRgb kBad = 0xFFE85D75;

inline constexpr const char* kSerif = "Instrument Serif";
inline constexpr const char* kSans = "Instrument Sans";

}  // namespace kestrum::palette
