#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

// The folder of this test program, where the build puts the program under test and the
// engine's test double.
std::filesystem::path BuildFolder();

// A new empty folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

// The program as a user has it: pelmar_transfert_local.exe, the engine (here its test double)
// and, unless told otherwise, the data folder with an application library and its assets.
class Installation {
 public:
  explicit Installation(bool withData = true);
  std::filesystem::path Program() const;
  // Puts a control file of the engine's test double beside it.
  void Flag(const wchar_t* name) const;
  // What the engine's test double recorded, one call a line.
  std::vector<std::string> Record() const;

 private:
  TemporaryFolder _folder;
};

// The program started with CreateProcessW, its standard error going to a file. Ended by force
// if it is still running when the object goes.
class HostProcess {
 public:
  enum class Debugger { none, thisTest };

  // `arguments` follow the quoted program path on the command line as they are. Under this
  // test as its debugger, the program runs only while WaitForExit runs.
  HostProcess(const Installation& installation, const std::wstring& arguments,
              Debugger debugger = Debugger::none);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The program's top-level window of the host's class; nullptr if none came in time.
  HWND WaitForWindow() const;
  // The exit code, or STILL_ACTIVE if the program did not end in time.
  DWORD WaitForExit() const;
  std::string StandardError() const;
  // Asks the window to close, as its close button does, and waits for the program to end.
  DWORD Close(HWND window) const;

 private:
  TemporaryFolder _workingFolder;  // never the program's own folder
  PROCESS_INFORMATION _process{};
  Debugger _debugger;
};

// Polls `condition` until it holds or a generous limit passes.
bool WaitFor(const std::function<bool()>& condition);

// Sets a DWORD value under HKEY_CURRENT_USER, or removes it when `value` is empty, and puts
// back what was there when the object goes.
class UserSetting {
 public:
  UserSetting(std::wstring key, std::wstring name, std::optional<DWORD> value);
  ~UserSetting();
  UserSetting(const UserSetting&) = delete;
  UserSetting& operator=(const UserSetting&) = delete;
  void Set(std::optional<DWORD> value) const;

 private:
  std::wstring _key;
  std::wstring _name;
  std::optional<DWORD> _previous;
};

inline constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// Screen rectangles of a window and of its client area.
RECT WindowRect(HWND window);
RECT ClientRectOnScreen(HWND window);

// True when `expected` appear in `lines` in this order, each as the start of a line.
bool ContainsInOrder(const std::vector<std::string>& lines,
                     const std::vector<std::string>& expected);

}  // namespace host_test

// Readable rectangles in test failures.
bool operator==(const RECT& a, const RECT& b);
std::ostream& operator<<(std::ostream& out, const RECT& rect);
