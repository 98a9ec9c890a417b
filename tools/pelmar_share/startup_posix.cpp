#include "startup.h"

#include <pthread.h>
#include <signal.h>

namespace startup {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {
sigset_t stopSignals;
}  // namespace

// Signals are taken by sigwait below, never by a server thread: block them before any
// thread starts so that every thread inherits the mask.
void prepareStop() {
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-reply must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

void waitForStop() {
  int received = 0;
  sigwait(&stopSignals, &received);
}

void stopWaited() {}

std::string sharedFolderText(const std::filesystem::path& folder) {
  return folder.string();
}

}  // namespace startup
