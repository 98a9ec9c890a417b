#pragma once

// What pelmar_share does differently on each system (startup_<system>.cpp, chosen by the
// build): its arguments, how it is told to stop, and how it names the shared folder.

#include <filesystem>
#include <string>
#include <vector>

namespace startup {

// The program's arguments as UTF-8.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Readies the stop request; called before the share starts any thread.
void prepareStop();
// Returns once the user or the system asks the share to stop.
void waitForStop();
// The share has stopped: the process may end.
void stopWaited();

// The shared folder as the server takes it.
std::string sharedFolderText(const std::filesystem::path& folder);

}  // namespace startup
