#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/activity.h"

namespace pelmar {

namespace web {
struct Route;
struct ConnectionLimits;
}  // namespace web

// Shares one folder of this machine over HTTP and a live-update web-socket channel.
//
// The server runs its own Asio threads (started in start(), joined in stop()); every public
// operation is safe to call from any thread but the server's own: start(), stop() and
// clientCount() wait for the server threads, so onChanged must not call them. onChanged is
// called on a server thread: a windowed caller posts it to its own event loop.
class LocalServer {
 public:
  using ChangedCallback = std::function<void()>;

  LocalServer(std::string sharedPath, ChangedCallback onChanged,
              std::optional<int> preferredPort = std::nullopt);
  ~LocalServer();  // a server still running is closed without notices

  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds 0.0.0.0 on the preferred port, or any free port when that fails, and starts
  // serving. Returns the bound port; a second call while running returns the same port.
  // Throws std::system_error when no port at all can be bound.
  int start();

  // Sends "server_stopped" to every live-update client, waits 150 ms, then closes the
  // listener and every connection and joins the server threads. Blocks for that long.
  void stop();

  // Requests are answered only when their Host header gives an address, "localhost" or this
  // machine's host name (with or without ".local"): a page of another site that makes its
  // own name point here is refused. This lets one more name in, from the next start() on.
  void allowHostName(std::string_view name);

  // Called on a server thread, like onChanged, for each change that a client made: what it
  // was, the paths and the client's address. Set it before start(); it must return promptly.
  using ActivityCallback = std::function<void(const Activity&)>;
  void setOnActivity(ActivityCallback onActivity);

  // Replaces the shared root; sends "refresh" to the clients, then calls onChanged.
  void updateSharedPath(std::string path);

  // Sends "refresh" to every live-update client; a failing client does not stop the others.
  void broadcastRefresh();

  std::string sharedPath() const;
  std::optional<int> preferredPort() const;
  bool isRunning() const;
  std::size_t clientCount() const;

  // Folder that holds "assets/interface.html", from the next start() on. Defaults to
  // defaultAssetRoot(); the desktop application gives the one of its engine project.
  void setAssetRoot(std::filesystem::path root);
  std::filesystem::path assetRoot() const;
  // data/resources beside the running program.
  static std::filesystem::path defaultAssetRoot();

  // Replaces the route table from the next start() on, so that a test can watch what the
  // server does around a handler.
  void replaceRoutes(std::vector<web::Route> routes);

  // Replaces the limits on connections (time limits, caps) from the next start() on, so that
  // a test or a benchmark can shorten them; the server's own are the constants of
  // connection_limits.h.
  void setConnectionLimits(const web::ConnectionLimits& limits);
  web::ConnectionLimits connectionLimits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace pelmar
