#include "startup.h"

#include "server/files/path_mapping.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace startup {

// The arguments as UTF-8, whatever the ANSI code page: a folder such as "Vidéos" or one under
// "C:\Users\Hélène" must reach the server whole.
std::vector<std::string> utf8Arguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(pelmar::paths::toUtf8(std::filesystem::path(wide[i])));
  }
  ::LocalFree(wide);
  return arguments;
}

namespace {

// Ctrl+C, Ctrl+Break and the closing of the console ask the share to stop. The system ends the
// process once the handler returns, so the handler waits until main() has stopped the share.
struct StopRequest {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  bool stopped = false;
};
StopRequest stopRequest;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  std::unique_lock lock(stopRequest.mutex);
  stopRequest.requested = true;
  stopRequest.changed.notify_all();
  stopRequest.changed.wait_for(lock, std::chrono::seconds(4), [] { return stopRequest.stopped; });
  return TRUE;
}

}  // namespace

void prepareStop() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStop() {
  std::unique_lock lock(stopRequest.mutex);
  stopRequest.changed.wait(lock, [] { return stopRequest.requested; });
}

void stopWaited() {
  std::lock_guard lock(stopRequest.mutex);
  stopRequest.stopped = true;
  stopRequest.changed.notify_all();
}

std::string sharedFolderText(const std::filesystem::path& folder) {
  return pelmar::paths::toUtf8(folder);
}

}  // namespace startup
