#pragma once

// What the engine's test double and the tests that drive it agree on.

// Beside the DLL: every call the double receives, one line each.
inline constexpr wchar_t kRecordFile[] = L"engine_record.txt";
// Beside the DLL, when present: no view controller can be made.
inline constexpr wchar_t kFailViewControllerFile[] = L"fail_view_controller";
// Beside the DLL, when present: frames wait for kPresentCommand.
inline constexpr wchar_t kHoldFramesFile[] = L"hold_frames";

// A registered window message sent to the view: wparam says what to do.
inline constexpr wchar_t kCommandMessage[] = L"PelmarTestEngineCommand";
inline constexpr unsigned kPresentCommand = 1;
