// Win32Window in this process: the class's life, creation, content, and the messages the
// system sends to a running window.
#include "win32_window.h"

#include <gtest/gtest.h>

#include "host_test_support.h"

using host_test::ClientRectOnScreen;
using host_test::WindowRect;

namespace {

// The class name that Win32Window is expected to register; it is checked both by lookup in this
// module and on a created window.
constexpr wchar_t kClassName[] = L"VELDRAN_RUNNER_WIN32_WINDOW";

// Looks the class up in this executable's module; the first test needs it absent before any window
// object of that test exists.
bool ClassRegistered() {
  WNDCLASSW windowClass{};
  return GetClassInfoW(GetModuleHandleW(nullptr), kClassName, &windowClass) != FALSE;
}

// Width of an icon that the window holds.
int IconWidth(HWND window, WPARAM which) {
  ICONINFO info{};
  // Asks the window for its icon and measures the icon's bitmap; gives 0 when GetIconInfo fails,
  // for instance when no icon of that size is set.
  if (!GetIconInfo(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0)), &info)) {
    return 0;
  }
  BITMAP bitmap{};
  // A monochrome icon has no colour bitmap, so its mask is measured instead; the mask has the
  // icon's width.
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
  // GetIconInfo gives the caller its own bitmaps, which must be deleted or they leak as GDI
  // objects.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Empties this thread's whole queue and reports whether any message in it was WM_QUIT, so one call
// both drains and tests.
bool QuitPosted() {
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) quit |= message.message == WM_QUIT;
  return quit;
}

// Counts the calls of the overridable steps; AfterCreate answers as told.
class ProbeWindow : public Win32Window {
 public:
  explicit ProbeWindow(bool afterCreateResult = true) : _afterCreateResult(afterCreateResult) {}
  int afterCreateCalls = 0;
  int beforeDestroyCalls = 0;

 protected:
  // Returning false must make CreateNativeWindow fail, as FailsWhenAfterCreateFails checks.
  bool AfterCreate() override {
    ++afterCreateCalls;
    return _afterCreateResult;
  }
  void BeforeDestroy() override { ++beforeDestroyCalls; }

 private:
  bool _afterCreateResult;
};

// Every test uses the same title, position and size; the result is CreateNativeWindow's own.
bool Create(Win32Window& window) {
  return window.CreateNativeWindow(L"Beta PelmarTransfert - local", {10, 10}, {1280, 720});
}

}  // namespace

TEST(Win32Window, RegistersItsClassWhileAWindowObjectLives) {
  EXPECT_FALSE(ClassRegistered());
  {
    ProbeWindow first;
    ProbeWindow second;
    // Two windows share one class; unregistration is checked only once both objects are gone, so
    // the class must survive the destruction of the first one.
    ASSERT_TRUE(Create(first));
    ASSERT_TRUE(Create(second));
    EXPECT_TRUE(ClassRegistered());
    wchar_t className[64] = {};
    GetClassNameW(first.NativeHandle(), className, 64);
    EXPECT_STREQ(className, kClassName);
    EXPECT_EQ(GetClassLongPtrW(first.NativeHandle(), GCL_STYLE),
              static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW));
    // A null class brush means the class erases no background itself.
    EXPECT_EQ(GetClassLongPtrW(first.NativeHandle(), GCLP_HBRBACKGROUND), 0u);
  }
  // Gone with the last window object.
  EXPECT_FALSE(ClassRegistered());
}

TEST(Win32Window, IsCreatedHiddenAndShownInItsNormalState) {
  ProbeWindow window;
  ASSERT_TRUE(Create(window));
  HWND handle = window.NativeHandle();
  EXPECT_EQ(window.afterCreateCalls, 1);
  EXPECT_FALSE(IsWindowVisible(handle));
  // Only the WS_OVERLAPPEDWINDOW bits are compared; other style bits may also be set.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  // Icon 101 of this module (the tests carry the program's resources), in both sizes.
  EXPECT_EQ(IconWidth(handle, ICON_BIG), 256);
  EXPECT_EQ(IconWidth(handle, ICON_SMALL), GetSystemMetrics(SM_CXSMICON));
  EXPECT_NE(GetClassLongPtrW(handle, GCLP_HICON), 0u);

  // ShowNativeWindow answers, as ShowWindow does, whether the window was visible before the call:
  // false the first time, true the second.
  EXPECT_FALSE(window.ShowNativeWindow());  // it was not visible before
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_TRUE(window.ShowNativeWindow());
}

TEST(Win32Window, ASecondCreationReplacesTheFirstWindow) {
  ProbeWindow window;
  ASSERT_TRUE(Create(window));
  HWND first = window.NativeHandle();
  // Creating again on the same object must destroy the first HWND and run AfterCreate a second
  // time.
  ASSERT_TRUE(Create(window));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.NativeHandle()));
  EXPECT_EQ(window.afterCreateCalls, 2);
}

TEST(Win32Window, FailsWhenAfterCreateFails) {
  ProbeWindow window(false);
  EXPECT_FALSE(Create(window));
}

TEST(Win32Window, KeepsItsContentOverTheClientArea) {
  ProbeWindow window;
  ASSERT_TRUE(Create(window));
  // A top-level popup that AttachContent must make a child of the window, give the focus to, and
  // fit to the client area.
  HWND content = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
  window.AttachContent(content);
  EXPECT_EQ(GetAncestor(content, GA_PARENT), window.NativeHandle());
  EXPECT_EQ(GetFocus(), content);
  EXPECT_EQ(ClientRectOnScreen(content), ClientRectOnScreen(window.NativeHandle()));

  // After a resize, the content must still cover the new client area.
  SetWindowPos(window.NativeHandle(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(ClientRectOnScreen(content), ClientRectOnScreen(window.NativeHandle()));

  // The focus is dropped, then activation is simulated; the window must give the focus back to its
  // content.
  SetFocus(nullptr);
  SendMessageW(window.NativeHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), content);
}

// What the system sends when the window moves to a monitor of another DPI.
TEST(Win32Window, TakesTheRectangleSuggestedOnADpiChange) {
  ProbeWindow window;
  ASSERT_TRUE(Create(window));
  // A 1920x1080 rectangle at (30, 40), sent with 144 DPI on both axes, that is 150% of 96.
  RECT suggested{30, 40, 30 + 1920, 40 + 1080};
  EXPECT_EQ(SendMessageW(window.NativeHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  EXPECT_EQ(WindowRect(window.NativeHandle()), suggested);
}

TEST(Win32Window, EndsTheMessageLoopWhenClosedOnlyIfAsked) {
  for (const bool quitWhenClosed : {false, true}) {
    SCOPED_TRACE(quitWhenClosed);
    // Drains any WM_QUIT left by an earlier run so that it is not counted for this one.
    QuitPosted();
    ProbeWindow window;
    ASSERT_TRUE(Create(window));
    window.SetQuitWhenClosed(quitWhenClosed);
    // Counts only the BeforeDestroy calls made from here on.
    window.beforeDestroyCalls = 0;
    HWND handle = window.NativeHandle();
    DestroyWindow(handle);  // as the system does for the close button
    // The handle must read null once the HWND is destroyed outside the object, so the object
    // learns of it from its own messages.
    EXPECT_EQ(window.NativeHandle(), nullptr);
    EXPECT_EQ(window.beforeDestroyCalls, 1);
    EXPECT_EQ(QuitPosted(), quitWhenClosed);
  }
}
