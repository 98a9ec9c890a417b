/*
 * Colour constants shared by the screens, in QRgb's 0xAARRGGBB form. Each has alpha 0xFF, so all
 * of them are fully opaque.
 */
#pragma once

#include <QRgb>

namespace pelmar::colors {

inline constexpr QRgb kThemeGreen = 0xFF145814;
inline constexpr QRgb kThemeGreenDark = 0xFF0E3F0E;
inline constexpr QRgb kNearBlack = 0xFF0F172A;
inline constexpr QRgb kSlateLight = 0xFFF1F5F9;
inline constexpr QRgb kSlateBorder = 0xFFE2E8F0;
inline constexpr QRgb kRedLight = 0xFFFEE2E2;
inline constexpr QRgb kRedLighter = 0xFFFECACA;
inline constexpr QRgb kRed = 0xFFDC2626;

}  // namespace pelmar::colors
