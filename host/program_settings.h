#pragma once

// What the program looks like when it starts, the same on every platform.
inline constexpr char16_t kWindowTitle[] = u"Beta PelmarTransfert - local";
// In logical pixels (96 dots per inch).
inline constexpr int kWindowOriginX = 10;
inline constexpr int kWindowOriginY = 10;
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;
// Beside the program: the application library and its assets.
inline constexpr char16_t kDataFolder[] = u"data";
// Written to standard error when the engine gives no view; the program then ends with 1.
inline constexpr char kViewControllerFailure[] = "Failed to create view controller.";
