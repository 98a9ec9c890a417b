/*
 * Test support for driving the built Windows program under gtest. Installation copies the program
 * and the engine's test double into a fresh temporary folder. HostProcess starts that copy with a
 * second temporary folder as its working folder and sends its standard error to a file there.
 * Tests then poll for its window, its exit and the double's call record, and every wait shares one
 * 30-second limit. UserSetting changes a per-user registry value for one test and restores it
 * afterwards, and main makes this process use physical pixels before any test runs.
 */
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <random>
#include <thread>

#include "test_engine_protocol.h"

namespace host_test {

namespace {

// This is the upper bound for every wait here: WaitFor polls up to it, RunDebugger pumps events up
// to it, and WaitForExit then waits up to it again, as 30000 ms.
constexpr auto kPatience = std::chrono::seconds(30);

// Quoting keeps a path that contains spaces as one token at the head of the command line.
std::wstring Quoted(const std::filesystem::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

// Lets the debugged program run until it ends: every event is let through, exceptions go back
// to the program unhandled.
void RunDebugger(DWORD process) {
  // The debugged program stops at each event until ContinueDebugEvent answers it, so this loop is
  // what lets it run at all.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  DEBUG_EVENT event{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (!WaitForDebugEvent(&event, 100)) continue;
    DWORD answer = DBG_CONTINUE;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      // The debugger owns the image file handles these events carry, so it must close them.
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      // Breakpoints are continued, including the one the loader raises at start. Any other
      // exception goes back unhandled, so the program's own handling, or its crash, happens as it
      // would without a debugger.
      answer = DBG_EXCEPTION_NOT_HANDLED;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    // The exit event is answered before the loop returns.
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == process) return;
  }
}

}  // namespace

std::filesystem::path BuildFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

TemporaryFolder::TemporaryFolder() {
  std::random_device random;
  // The process id keeps test processes running side by side apart, and the random number keeps
  // folders made within one process apart.
  _path = std::filesystem::temp_directory_path() /
          (L"pelmar_host_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(random()));
  std::filesystem::create_directories(_path);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // This is the non-throwing overload: a destructor must not throw, so a folder still in use is
  // left behind.
  std::filesystem::remove_all(_path, ignored);
}

Installation::Installation(bool withData) {
  const auto& folder = _folder.path();
  // copy_file fails when the target already exists, which the fresh folder rules out.
  std::filesystem::copy_file(BuildFolder() / L"pelmar_transfert_local.exe", Program());
  std::filesystem::copy_file(BuildFolder() / L"pelmar_engine.dll", folder / L"pelmar_engine.dll");
  if (withData) {
    std::filesystem::create_directories(folder / L"data" / L"resources");
    std::ofstream(folder / L"data" / L"app.so") << "application library";
  }
}

std::filesystem::path Installation::Program() const {
  return _folder.path() / L"pelmar_transfert_local.exe";
}

void Installation::Flag(const wchar_t* name) const {
  // An empty file is enough, because the double only tests whether the name exists, and it does so
  // on each call.
  std::ofstream(_folder.path() / name) << "";
}

std::vector<std::string> Installation::Record() const {
  std::vector<std::string> lines;
  // A missing record file gives an empty list. The double writes bare \n endings in binary mode,
  // so the lines carry no \r.
  std::ifstream file(_folder.path() / kRecordFile, std::ios::binary);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

HostProcess::HostProcess(const Installation& installation, const std::wstring& arguments,
                         Debugger debugger)
    : _debugger(debugger) {
  // The handle is inheritable, and CreateProcessW below passes handles on, so the child gets it as
  // its standard error.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE errors = CreateFileW((_workingFolder.path() / L"stderr.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Only standard error is set; the child's standard input and output handles stay null.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = errors;
  std::wstring commandLine = Quoted(installation.Program());
  if (!arguments.empty()) commandLine += L" " + arguments;
  const BOOL started =
      CreateProcessW(installation.Program().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     debugger == Debugger::thisTest ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr,
                     _workingFolder.path().c_str(), &startup, &_process);
  // The child holds its own copy of the handle, so the test's handle can be closed at once.
  CloseHandle(errors);
  // On failure _process stays zeroed, which the destructor takes to mean there is nothing to end.
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
}

HostProcess::~HostProcess() {
  if (!_process.hProcess) return;
  // A zero timeout tells whether the program is still running. The forced end is waited for so
  // that stderr.txt is released before _workingFolder, destroyed after this body, removes its
  // folder.
  if (WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(_process.hProcess, 99);
    WaitForSingleObject(_process.hProcess, INFINITE);
  }
  CloseHandle(_process.hThread);
  CloseHandle(_process.hProcess);
}

HWND HostProcess::WaitForWindow() const {
  struct Search {
    DWORD process;
    HWND found;
  } search{_process.dwProcessId, nullptr};
  // EnumWindows takes a plain function, so the captureless lambda reaches Search through LPARAM,
  // and returning FALSE stops at the first match. Each poll enumerates the windows again.
  WaitFor([&] {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* wanted = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          // The 64-character buffer holds the 27-character class name; a longer class name is cut
          // off and so never matches.
          wchar_t className[64] = {};
          GetClassNameW(window, className, 64);
          if (owner != wanted->process ||
              std::wstring(className) != L"VELDRAN_RUNNER_WIN32_WINDOW") {
            return TRUE;
          }
          wanted->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  return search.found;
}

DWORD HostProcess::WaitForExit() const {
  // Windows delivers debug events only to the thread that created the process, so under
  // Debugger::thisTest this must run on the thread that built this object. Once RunDebugger has
  // seen the exit, the wait below returns at once.
  if (_debugger == Debugger::thisTest) RunDebugger(_process.dwProcessId);
  WaitForSingleObject(_process.hProcess,
                      static_cast<DWORD>(std::chrono::milliseconds(kPatience).count()));
  DWORD code = STILL_ACTIVE;
  // If the wait timed out, the code read is STILL_ACTIVE.
  GetExitCodeProcess(_process.hProcess, &code);
  return code;
}

DWORD HostProcess::Close(HWND window) const {
  // The message is posted rather than sent, so the test never blocks on the program's message
  // loop.
  PostMessageW(window, WM_CLOSE, 0, 0);
  return WaitForExit();
}

std::string HostProcess::StandardError() const {
  std::ifstream file(_workingFolder.path() / L"stderr.txt", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition is tried before any sleep, so a condition that already holds costs no wait. At
  // 20 ms per poll, the limit allows about 1500 tries.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

std::optional<DWORD> ReadUserDword(const std::wstring& key, const std::wstring& name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD restricts the read, so a missing value and a value of another type both give
  // nullopt.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

UserSetting::UserSetting(std::wstring key, std::wstring name, std::optional<DWORD> value)
    : _key(std::move(key)), _name(std::move(name)), _previous(ReadUserDword(_key, _name)) {
  Set(value);
}

UserSetting::~UserSetting() {
  Set(_previous);
}

void UserSetting::Set(std::optional<DWORD> value) const {
  HKEY key = nullptr;
  // The key is created if it is missing and is never removed, so restoring an absent value leaves
  // the key in place. ASSERT_EQ fails the test and returns from Set.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, _key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (value) {
    RegSetValueExW(key, _name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                   sizeof(DWORD));
  } else {
    RegDeleteValueW(key, _name.c_str());
  }
  RegCloseKey(key);
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

RECT ClientRectOnScreen(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  // A RECT is two POINTs, so mapping two points converts both corners. For example, an 800x600
  // client area whose corner sits at screen (100, 50) becomes (100, 50)-(900, 650).
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool ContainsInOrder(const std::vector<std::string>& lines,
                     const std::vector<std::string>& expected) {
  auto next = expected.begin();
  for (const auto& line : lines) {
    // This is a prefix test, and each line can advance at most one expected entry. Lines {"a1",
    // "b", "a2"} satisfy {"a", "a"} through a1 and then a2, and an empty `expected` always holds.
    if (next != expected.end() && line.rfind(*next, 0) == 0) ++next;
  }
  return next == expected.end();
}

}  // namespace host_test

// These are declared globally, beside RECT, so that gtest's EXPECT_EQ and its failure printing
// find them.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& out, const RECT& rect) {
  // It prints the corner and then the size: {10, 20, 110, 70} becomes "(10, 20) 100x50".
  return out << "(" << rect.left << ", " << rect.top << ") " << rect.right - rect.left << "x"
             << rect.bottom - rect.top;
}

int main(int argc, char** argv) {
  // Physical pixels everywhere, as the program under test sees them.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
