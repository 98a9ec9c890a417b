// The built program under wine, started as a user would from another working folder, against
// the engine's test double: what the engine receives, and what the system says of the window.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "host_test_support.h"
#include "test_engine_protocol.h"

using host_test::ClientRectOnScreen;
using host_test::ContainsInOrder;
using host_test::HostProcess;
using host_test::Installation;
using host_test::UserSetting;
using host_test::WaitFor;
using host_test::WindowRect;

namespace {

constexpr wchar_t kTitle[] = L"Beta PelmarTransfert - local";

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

int CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  int count = 0;
  for (const auto& line : lines) count += line.rfind(start, 0) == 0;
  return count;
}

HWND View(HWND window) {
  return GetWindow(window, GW_CHILD);
}

// Starts the program with `arguments`, waits for its window to show, runs `whileShown` on it,
// closes it as the user would, and gives what the engine recorded.
std::vector<std::string> RunUntilClosed(const std::wstring& arguments,
                                        const std::function<void(HWND)>& whileShown = {}) {
  Installation installation;
  HostProcess host(installation, arguments);
  HWND window = host.WaitForWindow();
  EXPECT_NE(window, nullptr);
  if (!window) return {};
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }));
  if (whileShown) whileShown(window);
  EXPECT_EQ(host.Close(window), 0u);
  return installation.Record();
}

}  // namespace

TEST(HostProgram, ShowsAtTheFirstFrameAndEndsWithZeroOnceTheEngineIsReleased) {
  Installation installation;
  installation.Flag(kHoldFramesFile);
  HostProcess host(installation, L"");
  HWND window = host.WaitForWindow();
  ASSERT_NE(window, nullptr);

  // Until the engine presents a frame, nothing shows.
  EXPECT_FALSE(IsWindowVisible(window));
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, kTitle);
  // The content comes last in the window's creation.
  ASSERT_TRUE(WaitFor([&] { return View(window) != nullptr; }));
  HWND view = View(window);
  EXPECT_EQ(ClientRectOnScreen(view), ClientRectOnScreen(window));

  SendMessageW(view, RegisterWindowMessageW(kCommandMessage), kPresentCommand, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));

  EXPECT_EQ(host.Close(window), 0u);
  EXPECT_EQ(host.StandardError(), "");
  const auto record = installation.Record();
  // The project as given, from the data folder beside the program (not the working folder).
  EXPECT_TRUE(ContainsInOrder(
      record,
      {"monitor_dpi 96",
       "engine_create assets=data\\resources icu=data\\icudtl.dat app=data\\app.so "
       "entry= argc=0 argv=(null)",
       "view_controller_create ", "plugin_registrar url_launcher",
       "plugin_registrar_set_handler url_launcher set", "view_native_window",
       "set_next_frame_callback set", "force_redraw", "frame 1 visible=0 callback visible_after=1",
       // Released while the window is being destroyed, before the program ends.
       "view_controller_destroy top_level_alive=1", "process_detach"}))
      << Joined(record);
  EXPECT_EQ(CountStarting(record, "view_controller_destroy"), 1) << Joined(record);
  EXPECT_EQ(CountStarting(record, "engine_destroy"), 0) << Joined(record);
}

TEST(HostProgram, EndsWithOneWhenNoViewCanBeMade) {
  struct Case {
    const char* name;
    bool withData;
    const wchar_t* flag;
    const char* recorded;
  };
  const Case cases[] = {
      {"the engine refuses the view", true, kFailViewControllerFile, "view_controller_create "},
      {"no data folder beside the program", false, nullptr, "engine_create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation(c.withData);
    if (c.flag) installation.Flag(c.flag);
    HostProcess host(installation, L"");
    EXPECT_EQ(host.WaitForExit(), 1u);
    EXPECT_NE(host.StandardError().find("Failed to create view controller."), std::string::npos)
        << host.StandardError();
    const auto record = installation.Record();
    EXPECT_TRUE(ContainsInOrder(record, {c.recorded})) << Joined(record);
    EXPECT_EQ(CountStarting(record, "failed"), 0);
    EXPECT_EQ(CountStarting(record, "frame"), 0) << Joined(record);
    EXPECT_EQ(CountStarting(record, "plugin_registrar"), 0) << Joined(record);
    // Started by a program with a console, it writes to that one.
    EXPECT_EQ(CountStarting(record, "resync_output_streams"), 0) << Joined(record);
  }
}

TEST(HostProgram, OpensAConsoleOfItsOwnUnderADebuggerWithoutAParentConsole) {
  // Whatever console this test has, the program must not find one to attach to.
  FreeConsole();
  Installation installation;
  installation.Flag(kFailViewControllerFile);
  HostProcess host(installation, L"", HostProcess::Debugger::thisTest);
  EXPECT_EQ(host.WaitForExit(), 1u);
  // Standard error now goes to the new console, not to what the program was started with.
  EXPECT_EQ(host.StandardError().find("Failed to create view controller."), std::string::npos)
      << host.StandardError();
  const auto record = installation.Record();
  EXPECT_TRUE(
      ContainsInOrder(record, {"resync_output_streams", "monitor_dpi", "view_controller_create "}))
      << Joined(record);
}

TEST(HostProgram, HandsItsArgumentsToTheApplicationAsUtf8) {
  const std::wstring loneSurrogate(1, wchar_t(0xD800));
  const auto record =
      RunUntilClosed(L"un \"deux mots\" \u00e9t\u00e9 \"\" " + loneSurrogate + L" fin \u6771");
  // The program name is not among them; the malformed one is an empty text at its place.
  EXPECT_TRUE(ContainsInOrder(record, {"engine_create assets=data\\resources icu=data\\icudtl.dat "
                                       "app=data\\app.so entry= argc=7 argv=[un][deux mots]"
                                       "[\xC3\xA9t\xC3\xA9][][][fin][\xE6\x9D\xB1]"}))
      << Joined(record);
}

struct DpiCase {
  DWORD dpi;
  RECT outer;
};

void PrintTo(const DpiCase& c, std::ostream* out) {
  *out << c.dpi << " dpi";
}

class HostProgramDpi : public testing::TestWithParam<DpiCase> {};

TEST_P(HostProgramDpi, SizesTheWindowForTheMonitorItStartsOn) {
  const DpiCase& c = GetParam();
  UserSetting dpi(host_test::kDesktopKey, L"LogPixels", c.dpi);
  std::string size;
  const auto record = RunUntilClosed(L"", [&](HWND window) {
    EXPECT_EQ(WindowRect(window), c.outer);
    // The view fills the client area, and was made at its size in physical pixels.
    const RECT client = ClientRectOnScreen(window);
    EXPECT_EQ(ClientRectOnScreen(View(window)), client);
    size = std::to_string(client.right - client.left) + "x" +
           std::to_string(client.bottom - client.top);
  });
  EXPECT_TRUE(ContainsInOrder(
      record, {"monitor_dpi " + std::to_string(c.dpi), "view_controller_create " + size}))
      << Joined(record);
}

INSTANTIATE_TEST_SUITE_P(LogPixels, HostProgramDpi,
                         testing::Values(DpiCase{96, {10, 10, 1290, 730}},
                                         DpiCase{120, {12, 12, 1612, 912}},
                                         DpiCase{144, {15, 15, 1935, 1095}}),
                         [](const testing::TestParamInfo<DpiCase>& info) {
                           return "dpi" + std::to_string(info.param.dpi);
                         });

struct ThemeCase {
  const char* name;
  std::optional<DWORD> appsUseLightTheme;
  int darkTitleBarCalls;
  const char* recorded;
};

void PrintTo(const ThemeCase& c, std::ostream* out) {
  *out << c.name;
}

class HostProgramTheme : public testing::TestWithParam<ThemeCase> {};

TEST_P(HostProgramTheme, FollowsTheUsersAppTheme) {
  const ThemeCase& c = GetParam();
  UserSetting theme(host_test::kPersonalizeKey, L"AppsUseLightTheme", c.appsUseLightTheme);
  const auto record = RunUntilClosed(L"");
  EXPECT_EQ(CountStarting(record, "dwm_set_window_attribute"), c.darkTitleBarCalls)
      << Joined(record);
  if (c.recorded) {
    EXPECT_TRUE(ContainsInOrder(record, {c.recorded})) << Joined(record);
  }
}

INSTANTIATE_TEST_SUITE_P(AppsUseLightTheme, HostProgramTheme,
                         testing::Values(ThemeCase{"dark", 0, 1, "dwm_set_window_attribute 20 1"},
                                         ThemeCase{"light", 1, 1, "dwm_set_window_attribute 20 0"},
                                         ThemeCase{"unset", std::nullopt, 0, nullptr}),
                         [](const testing::TestParamInfo<ThemeCase>& info) {
                           return info.param.name;
                         });

// What wine cannot do for real (a theme switch, a font installed) is sent as the system
// would send it.
TEST(HostProgram, AnswersTheSystemsNoticesWhileRunning) {
  UserSetting theme(host_test::kPersonalizeKey, L"AppsUseLightTheme", 1);
  const auto record = RunUntilClosed(L"", [&](HWND window) {
    HWND view = View(window);
    theme.Set(0);
    SendMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    SendMessageW(window, WM_FONTCHANGE, 0, 0);

    // The view follows the client area through a resize.
    SetWindowPos(window, nullptr, 40, 30, 900, 600, SWP_NOZORDER);
    EXPECT_EQ(ClientRectOnScreen(view), ClientRectOnScreen(window));

    // Activation gives the view the keyboard focus.
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread);
    EXPECT_EQ(thread.hwndFocus, view);
  });
  EXPECT_TRUE(ContainsInOrder(record, {"dwm_set_window_attribute 20 0", "window_message 0x0320",
                                       "dwm_set_window_attribute 20 1",
                                       // the engine sees it first, then reloads its fonts
                                       "window_message 0x001d", "reload_system_fonts"}))
      << Joined(record);
  EXPECT_EQ(CountStarting(record, "reload_system_fonts"), 1);
}
