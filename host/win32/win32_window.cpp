/*
 * Creates and runs the program's top-level Win32 windows. A single window class is registered on
 * first creation and unregistered once no Win32Window objects remain. It routes every message
 * through WindowProcedure to the object stored in the window's user data. CreateNativeWindow
 * scales the logical origin and size by the start monitor's DPI, sets the icons and the title-bar
 * theme, then calls AfterCreate. Destruction runs BeforeDestroy while the handle is still valid.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "pelmar_engine/engine.h"
#include "resource.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"VELDRAN_RUNNER_WIN32_WINDOW";

// DWMWA_USE_IMMERSIVE_DARK_MODE, missing from older SDK headers.
constexpr DWORD kUseImmersiveDarkMode = 20;

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// Only newer systems have it; where it exists, the title bar and borders follow the
// monitor's DPI too.
void EnableNonClientScaling(HWND window) {
  // The function is looked up at run time so the program still starts where it is absent; a
  // missing function leaves the window as it is.
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  // Through the generic function type, which converts to any other without a warning.
  const auto function = reinterpret_cast<EnableNonClientDpiScalingFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (function) function(window);
  FreeLibrary(user32);
}

// Truncates toward zero. At 120 dpi the scale is 1.25, so the origin 10 gives 12.5 and becomes 12,
// while the width 1280 gives exactly 1600.
int Scale(int logical, double scale) {
  return static_cast<int>(logical * scale);
}

}  // namespace

int Win32Window::liveWindows = 0;
bool Win32Window::classRegistered = false;

Win32Window::Win32Window() {
  ++liveWindows;
}

Win32Window::~Win32Window() {
  --liveWindows;
  DestroyNativeWindow();
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, const Point& origin,
                                     const Size& size) {
  // Any earlier window of this object goes first, running BeforeDestroy too, so a second call
  // replaces the window rather than leaving it behind.
  DestroyNativeWindow();

  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &WindowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
    classRegistered = true;
  }

  // The origin, unscaled, says which monitor the window starts on.
  HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  const double scale = pelmar_monitor_dpi(monitor) / 96.0;

  // Without WS_VISIBLE the window stays hidden until ShowNativeWindow. The last argument, this,
  // comes back in WM_NCCREATE so the procedure can find the object. The scaled size is the outer
  // frame, so the client area is smaller.
  HWND window =
      CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                      Scale(origin.x, scale), Scale(origin.y, scale), Scale(size.width, scale),
                      Scale(size.height, scale), nullptr, nullptr, instance, this);
  if (!window) return false;

  auto* bigIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  auto* smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP_ICON),
                                                  IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

  ApplySystemTheme(window);
  return AfterCreate();
}

bool Win32Window::ShowNativeWindow() {
  // ShowWindow returns the previous visibility, so the first show of the hidden window returns
  // false even though it succeeds.
  return ShowWindow(_window, SW_SHOWNORMAL) != 0;
}

void Win32Window::DestroyNativeWindow() {
  BeforeDestroy();
  if (_window) {
    // The field is cleared before DestroyWindow, so the WM_DESTROY handler, which calls back into
    // this method, finds no handle to destroy a second time.
    HWND window = _window;
    _window = nullptr;
    DestroyWindow(window);
  }
  // The destructor decrements before calling here, so only the last object's destruction
  // unregisters the class.
  if (liveWindows == 0) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
  }
}

void Win32Window::AttachContent(HWND content) {
  _childContent = content;
  SetParent(content, _window);
  const RECT frame = ClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(content);
}

RECT Win32Window::ClientArea() const {
  RECT frame{};
  GetClientRect(_window, &frame);
  return frame;
}

bool Win32Window::AfterCreate() {
  return true;
}

void Win32Window::BeforeDestroy() {}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
  switch (message) {
    // Reached both when the user closes the window and when DestroyNativeWindow destroys it; the
    // handle is cleared first, so the nested call only runs BeforeDestroy and the class check.
    case WM_DESTROY:
      _window = nullptr;
      DestroyNativeWindow();
      if (_quitWhenClosed) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      // The system's suggested rectangle for the new DPI, in physical pixels; applying it resizes
      // the window, and the WM_SIZE that follows refits the content.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (_childContent) {
        const RECT frame = ClientArea();
        MoveWindow(_childContent, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (_childContent) SetFocus(_childContent);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(_window);
      return 0;
    default:
      // The message's own handle: after WM_DESTROY the object no longer holds one, and the
      // system still has to finish the window's teardown.
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // WM_NCCREATE arrives before CreateWindowExW returns, so the object pointer from the creation
  // parameters is stored here; any message before it goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientScaling(window);
    self->_window = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void ApplySystemTheme(HWND window) {
  DWORD lightTheme = 0;
  DWORD size = sizeof(lightTheme);
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                   &lightTheme, &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}
