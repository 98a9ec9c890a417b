#pragma once

#include <windows.h>

#include <string>

// A top-level window of the program: registers its window class on first use, sizes itself
// for the DPI of the monitor it starts on, follows the user's light or dark title bar, and
// keeps one child window (the content) over its whole client area.
class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden. Origin and size are in logical pixels (96 dots per inch).
  // A second call replaces the first window.
  bool CreateNativeWindow(const std::wstring& title, const Point& origin, const Size& size);
  // True when the window was visible before.
  bool ShowNativeWindow();
  void DestroyNativeWindow();
  // Makes `content` a child that fills the client area and has the keyboard focus.
  void AttachContent(HWND content);
  HWND NativeHandle() const { return _window; }
  // When set, the destruction of the window ends the message loop.
  void SetQuitWhenClosed(bool quitWhenClosed) { _quitWhenClosed = quitWhenClosed; }
  RECT ClientArea() const;

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  // Runs at the end of CreateNativeWindow; false makes the creation fail.
  virtual bool AfterCreate();
  // Runs when the window is about to be destroyed.
  virtual void BeforeDestroy();

 private:
  friend LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept;

  // Touched only on the main thread.
  static int liveWindows;
  static bool classRegistered;

  bool _quitWhenClosed = false;
  HWND _window = nullptr;
  HWND _childContent = nullptr;
};

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
// Gives the window a dark title bar when the user's applications use the dark theme.
void ApplySystemTheme(HWND window);
