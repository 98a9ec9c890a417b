// pelmar_share: shares one folder over the local network without any window, for servers,
// NAS boxes, benchmarks and browser tests.

#include "network/machine_address.h"
#include "server/files/path_mapping.h"
#include "server/local_server.h"
#include "server/net/connection_limits.h"
#include "startup.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed after every argument error; kHelp repeats it as its first line.
constexpr const char* kUsage =
    "usage: pelmar_share FOLDER [--port N] [--assets DIR] [--allow-host NAME]... [--limits LIST]";

constexpr const char* kHelp =
    "usage: pelmar_share FOLDER [--port N] [--assets DIR] [--allow-host NAME]... [--limits LIST]\n"
    "\n"
    "Shares FOLDER with every device of the local network, without a window.\n"
    "The first line printed is the share's address; the request log follows, one line per\n"
    "request. Ctrl+C (SIGINT) or SIGTERM tells the live-update clients that the share stops,\n"
    "then stops it.\n"
    "\n"
    "  --port N       try port N first; a port chosen by the system when N is taken\n"
    "  --assets DIR   folder holding assets/interface.html (default: data/resources beside\n"
    "                 this program)\n"
    "  --allow-host NAME\n"
    "                 also answer requests that reach this machine by the DNS name NAME\n"
    "                 (repeatable); by default only its addresses, localhost and its own\n"
    "                 host name are answered, so that no other web site can read the share\n"
    "  --limits LIST  for tests and benchmarks: replaces limits on connections, as a\n"
    "                 comma-separated list of NAME=VALUE among head, keep-alive, body and\n"
    "                 live-update-idle (seconds, fractions allowed), per-address,\n"
    "                 live-update-per-address and total (connections)\n"
    "  --help         show this help\n"
    "\n"
    "Exit status: 0 when stopped by a signal (Ctrl+C, Ctrl+Break or the console closing on\n"
    "Windows), 1 when no port can be bound, 2 for bad arguments.\n";

// Port and assets stay empty unless given; limits start as ConnectionLimits' defaults, and a
// second --limits replaces the first entirely rather than merging with it.
struct Options {
  std::string folder;
  std::optional<int> port;
  std::optional<std::filesystem::path> assets;
  std::vector<std::string> allowedHosts;
  pelmar::web::ConnectionLimits limits;
};

// Exit status 2 marks bad arguments, as kHelp documents.
[[noreturn]] void usageError(const std::string& why) {
  std::cerr << "pelmar_share: " << why << ". " << kUsage << std::endl;
  std::exit(2);
}

std::optional<int> parsePort(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars must consume all the text: "80x" stops at 'x' and is refused, as are "-1", "70000"
  // and "". Port 0 is accepted.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "head=0.5,per-address=8": the limits that a test or a benchmark wants shorter.
pelmar::web::ConnectionLimits parseLimits(std::string_view list) {
  pelmar::web::ConnectionLimits limits;
  // Splits on commas: a trailing comma, as in "head=1,", ends the loop cleanly, but
  // "head=1,,total=2" yields an empty item with no '=' and is refused.
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) usageError("--limits wants NAME=VALUE items");
    const std::string_view name = item.substr(0, equals);
    const std::string value(item.substr(equals + 1));
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // !(number > 0) refuses zero, negatives and NaN; the 1e9 cap bounds the value before it
    // becomes both a clock duration and a count.
    if (value.empty() || *end != '\0' || !(number > 0) || number > 1e9) {
      usageError("invalid value for " + std::string(name) + " in --limits");
    }
    // Both forms are computed for each item and the name picks one: "head=0.5" gives 500 ms, while
    // "per-address=2.9" truncates to 2 and "total=0.5" to 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(number));
    const auto count = static_cast<std::size_t>(number);
    if (name == "head") {
      limits.headTimeout = seconds;
    } else if (name == "keep-alive") {
      limits.keepAliveTimeout = seconds;
    } else if (name == "body") {
      limits.bodyStallTimeout = seconds;
    } else if (name == "live-update-idle") {
      limits.liveUpdateIdleTimeout = seconds;
    } else if (name == "per-address") {
      limits.httpPerAddress = count;
    } else if (name == "live-update-per-address") {
      limits.liveUpdatePerAddress = count;
    } else if (name == "total") {
      limits.total = count;
    } else {
      usageError("unknown limit '" + std::string(name) + "'");
    }
  }
  return limits;
}

Options parseArguments(const std::vector<std::string>& argv) {
  Options options;
  bool folderSeen = false;
  const std::size_t argc = argv.size();
  for (std::size_t i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes "--port 8080" and "--port=8080" alike; the first form also moves i past the value,
    // while "--portX" matches nothing here.
    auto valueOf = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg == name) {
        if (i + 1 >= argc) usageError(std::string(name) + " needs a value");
        return std::string_view(argv[++i]);
      }
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (auto port = valueOf("--port")) {
      options.port = parsePort(*port);
      if (!options.port) usageError("invalid port '" + std::string(*port) + "'");
    } else if (auto assets = valueOf("--assets")) {
      options.assets = pelmar::paths::fromUtf8(*assets);
    } else if (auto host = valueOf("--allow-host")) {
      if (host->empty()) usageError("--allow-host needs a name");
      options.allowedHosts.emplace_back(*host);
    } else if (auto limits = valueOf("--limits")) {
      options.limits = parseLimits(*limits);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option '" + std::string(arg) + "'");
    } else if (folderSeen) {
      usageError("only one folder can be shared");
    } else {
      options.folder = std::string(arg);
      folderSeen = true;
    }
  }
  if (!folderSeen) usageError("no folder given");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseArguments(startup::utf8Arguments(argc, argv));

  std::error_code ec;
  // A relative folder is resolved against the current directory; a missing path or a file ends
  // with status 2.
  auto folder = std::filesystem::absolute(pelmar::paths::fromUtf8(options.folder), ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    usageError("'" + options.folder + "' is not a folder");
  }
  // Must run before the server starts threads: on POSIX the signal mask that it sets is inherited
  // only by threads started after it.
  startup::prepareStop();

  pelmar::LocalServer server(
      startup::sharedFolderText(folder), [] {}, options.port);
  if (options.assets) server.setAssetRoot(std::filesystem::absolute(*options.assets));
  for (const auto& name : options.allowedHosts) server.allowHostName(name);
  server.setConnectionLimits(options.limits);
  int port = 0;
  try {
    // Returns the port actually bound, which may differ from --port when that one is taken.
    port = server.start();
  } catch (const std::exception& e) {
    std::cerr << "pelmar_share: cannot listen on any port: " << e.what() << std::endl;
    return 1;
  }
  // The address is the first line of output, flushed at once so that a script reading a piped
  // stdout gets it before any request log.
  std::string address = "http://" + pelmar::machineAddress() + ":" + std::to_string(port) + "\n";
  std::fwrite(address.data(), 1, address.size(), stdout);
  std::fflush(stdout);

  startup::waitForStop();
  // stopWaited comes only after stop(): on Windows it releases the console handler, and the
  // process may end once that handler returns.
  server.stop();
  startup::stopWaited();
  return 0;
}
