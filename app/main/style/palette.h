#pragma once

#include <QRgb>

// Every colour of the window, in one place.
namespace pelmar::colors {

inline constexpr QRgb kThemeGreen = 0xFF145814;
inline constexpr QRgb kThemeGreenDark = 0xFF0E3F0E;  // primary buttons while hovered
inline constexpr QRgb kPageBackground = 0xFFF8FAFC;
inline constexpr QRgb kNearBlack = 0xFF0F172A;
inline constexpr QRgb kSlate = 0xFF334155;        // idle sidebar entries
inline constexpr QRgb kGrey = 0xFF64748B;         // secondary texts, idle bottom-bar entries
inline constexpr QRgb kGreyLight = 0xFF94A3B8;    // the paused-state picture; too light for text
inline constexpr QRgb kSlateLight = 0xFFF1F5F9;   // secondary buttons, hovered entries
inline constexpr QRgb kSlateBorder = 0xFFE2E8F0;  // borders, dividers
inline constexpr QRgb kPaleSquare = 0xFFF8FAFC;   // the paused-state square
inline constexpr QRgb kGreenLight = 0xFFE8F8EE;   // highlighted and pressed entries
inline constexpr QRgb kRedLight = 0xFFFEE2E2;
inline constexpr QRgb kRedLighter = 0xFFFECACA;
inline constexpr QRgb kRed = 0xFFDC2626;
inline constexpr QRgb kRedText = 0xFFB91C1C;  // red text on the light red: 5.3:1
inline constexpr QRgb kMessageBar = 0xFF323532;

}  // namespace pelmar::colors
