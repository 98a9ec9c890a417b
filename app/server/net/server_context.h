#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pelmar {
struct Activity;
}

namespace pelmar::web {

class ClientRegistry;
class ConnectionGate;
struct ConnectionLimits;
class HostNames;
class InterfacePage;
class ListingCache;
class TransmitsUnderWay;
struct Route;

// The shared root, replaced by updateSharedPath while requests read it from other threads.
class SharedRoot {
 public:
  explicit SharedRoot(std::string path) : _path(std::move(path)) {}
  std::string get() const {
    std::lock_guard lock(_mutex);
    return _path;
  }
  void set(std::string path) {
    std::lock_guard lock(_mutex);
    _path = std::move(path);
  }

 private:
  mutable std::mutex _mutex;
  std::string _path;
};

// What every connection of one running server shares. Owned by the running server; it
// outlives every connection, which all end when the server's io_contexts are destroyed.
struct ServerContext {
  SharedRoot& root;
  std::function<void()> onChanged;
  ClientRegistry& clients;
  const HostNames& hosts;  // the names that a Host header may give
  const std::vector<Route>& routes;
  InterfacePage& page;
  ListingCache& listings;              // one listing for every request while the tree is unchanged
  boost::asio::thread_pool& blocking;  // tree walks, recursive deletes
  unsigned blockingThreads;            // in `blocking`
  ConnectionGate& gate;                // the caps on open connections
  const ConnectionLimits& limits;      // the time limits
  TransmitsUnderWay& transmits;        // downloads the system sends, cancelled at stop
  // Set while the server tears its connections down: nothing new may be queued then.
  std::atomic<bool> stopping{false};
  std::function<void(const Activity&)> onActivity = {};  // may be empty
};

}  // namespace pelmar::web
