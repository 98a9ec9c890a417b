#include "server/local_server.h"

#include "server/files/file_operations.h"
#include "server/files/listing_cache.h"
#include "server/files/path_mapping.h"
#include "server/http/host_names.h"
#include "server/live/client_registry.h"
#include "server/net/connection_gate.h"
#include "server/net/connection_limits.h"
#include "server/net/descriptor_limit.h"
#include "server/net/listener.h"
#include "server/net/server_context.h"
#include "server/routes/interface_page.h"
#include "server/routes/routes.h"
#include "server/send/file_sender.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace pelmar {

namespace net = boost::asio;

namespace {

// Each server thread runs an io_context of its own, and each connection lives on one of them
// for its whole life, as an event loop per core does: the threads never hand a connection's
// work to each other, which on a shared io_context cost a wake-up of the other thread (a
// futex call and often a switch) at nearly every step of a transfer.
//
// One such thread per core, and as many for the file-system pool, which walks a listing's
// folders in parallel and stores uploads. On 15 cores, against two threads each: 64 concurrent
// downloads of 4 MiB from 0.94x to 1.0x nginx's requests per second, p99 from 51 to 37 ms; the
// 100,000-file listing from 0.31 to 0.14 s. Never fewer than two, so that one slow step cannot
// hold everything up; the ceiling keeps a large machine from starting threads that loopback
// measurements showed no use for.
unsigned serverThreads() {
  constexpr unsigned kFewest = 2;
  constexpr unsigned kMost = 16;
  unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
  // The cores that this process may run on: fewer than the machine's in a container or
  // under taskset.
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  return std::clamp(cores, kFewest, kMost);
}
constexpr auto kStopNoticeDelay = std::chrono::milliseconds(150);

using Lane = std::unique_ptr<net::io_context>;
using LaneWork = net::executor_work_guard<net::io_context::executor_type>;

std::vector<Lane> makeLanes(unsigned count) {
  std::vector<Lane> lanes;
  for (unsigned i = 0; i < count; ++i) {
    lanes.push_back(std::make_unique<net::io_context>(1));
    // A timer makes the io_context's event loop now: made with the first connection, it would
    // need descriptors just when the process may have run out of them.
    [[maybe_unused]] const net::steady_timer makesTheLoop(*lanes.back());
  }
  return lanes;
}

std::vector<LaneWork> keepRunning(const std::vector<Lane>& lanes) {
  std::vector<LaneWork> work;
  work.reserve(lanes.size());
  for (const auto& lane : lanes) work.push_back(net::make_work_guard(*lane));
  return work;
}

std::vector<net::io_context*> lanePointers(const std::vector<Lane>& lanes) {
  std::vector<net::io_context*> pointers;
  pointers.reserve(lanes.size());
  for (const auto& lane : lanes) pointers.push_back(lane.get());
  return pointers;
}

}  // namespace

// One running period of the server, from start() to stop(). Members are declared so that
// the io_contexts go last: everything bound to them must go before them. The first one also
// runs the listener and the live-update registry.
struct ServerRun {
  const unsigned threadCount = serverThreads();
  std::vector<Lane> lanes = makeLanes(threadCount);
  // A thread whose io_context has no connection yet keeps waiting for one.
  std::vector<LaneWork> laneWork = keepRunning(lanes);
  net::io_context& ioc = *lanes.front();
  web::TransmitsUnderWay transmits;
  std::unique_ptr<net::thread_pool> blocking = std::make_unique<net::thread_pool>(threadCount);
  std::unique_ptr<web::ClientRegistry> clients = std::make_unique<web::ClientRegistry>(ioc);
  web::ListingCache listings;
  web::HostNames hosts;
  std::vector<web::Route> routes;
  std::shared_ptr<web::InterfacePage> page;
  web::ConnectionLimits limits;
  web::ConnectionGate gate;
  std::unique_ptr<web::ServerContext> context;
  std::shared_ptr<web::Listener> listener;
  std::vector<std::thread> threads;
  int port = 0;

  ServerRun(web::SharedRoot& root, const std::function<void()>& onChanged, web::HostNames hostNames,
            std::vector<web::Route> routeTable, std::shared_ptr<web::InterfacePage> interfacePage,
            const web::ConnectionLimits& connectionLimits, std::size_t descriptorLimit)
      : hosts(std::move(hostNames)),
        routes(std::move(routeTable)),
        page(std::move(interfacePage)),
        limits(connectionLimits),
        gate(limits, descriptorLimit),
        context(new web::ServerContext{root, onChanged, *clients, hosts, routes, *page, listings,
                                       *blocking, threadCount, gate, limits, transmits}) {}

  ~ServerRun() { tearDown(); }

  // Cuts every connection: the threads stop, and destroying the io_contexts destroys every
  // pending operation and with it every session and its socket.
  void tearDown() {
    if (lanes.empty()) return;
    for (auto& lane : lanes) lane->stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
    laneWork.clear();
    transmits.cancelAll();
    context->stopping = true;
    blocking->join();  // a walk under way finishes; its reply is dropped
    listings.dropWaiters();
    clients->clearStopped();
    clients.reset();
    listener.reset();
    // The first io_context goes first: what it still holds for the live-update registry may be
    // sessions of the others, whose sockets close on their own io_context.
    for (auto& lane : lanes) lane.reset();
    lanes.clear();
  }
};

namespace {

// Temporary files that an earlier run left when its process died go, in the whole tree (one
// in a folder renamed since is found too), on the pool so that start() does not wait.
void sweepLeftoverUploads(ServerRun& run, std::string root) {
  // Files are stamped by a coarser clock than this one: a margin keeps a file that an upload
  // of this run has just made from looking older than the run.
  const auto startedAt = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
  net::post(*run.blocking, [root = std::move(root), startedAt, context = run.context.get()] {
    changes::removeLeftoverUploads(root, startedAt, [context] { return context->stopping.load(); });
  });
}

}  // namespace

struct LocalServer::Impl {
  web::SharedRoot root;
  ChangedCallback onChanged;
  ActivityCallback onActivity;
  std::optional<int> preferredPort;
  // Copied into each run at start().
  web::HostNames hostNames;
  std::optional<std::vector<web::Route>> routes;  // the share's own when absent
  std::shared_ptr<web::InterfacePage> page =
      std::make_shared<web::InterfacePage>(web::defaultAssetRoot());
  web::ConnectionLimits limits;

  mutable std::mutex lifecycleMutex;  // one start() or stop() at a time
  mutable std::mutex runMutex;        // guards `run` itself, held only briefly
  std::unique_ptr<ServerRun> run;

  Impl(std::string path, ChangedCallback changed, std::optional<int> port)
      : root(std::move(path)), onChanged(std::move(changed)), preferredPort(port) {}
};

LocalServer::LocalServer(std::string sharedPath, ChangedCallback onChanged,
                         std::optional<int> preferredPort)
    : _impl(std::make_unique<Impl>(std::move(sharedPath), std::move(onChanged), preferredPort)) {}

LocalServer::~LocalServer() {
  std::unique_ptr<ServerRun> run;
  {
    std::lock_guard lock(_impl->runMutex);
    run = std::move(_impl->run);
  }
  run.reset();
}

int LocalServer::start() {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  {
    std::lock_guard lock(_impl->runMutex);
    if (_impl->run) return _impl->run->port;
  }
  // Every connection takes a descriptor: take all that the system lets this process have.
  const std::size_t descriptorLimit = web::raiseDescriptorLimit();
  auto run = std::make_unique<ServerRun>(_impl->root, _impl->onChanged, _impl->hostNames,
                                         _impl->routes.value_or(web::shareRoutes()), _impl->page,
                                         _impl->limits, descriptorLimit);
  auto listen = [&](int port) {
    if (port < 0 || port > 65535) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    }
    return std::make_shared<web::Listener>(run->ioc, lanePointers(run->lanes),
                                           static_cast<unsigned short>(port), *run->context);
  };
  try {
    run->listener = listen(_impl->preferredPort.value_or(0));
  } catch (const std::exception&) {
    try {
      run->listener = listen(0);
    } catch (const boost::system::system_error& e) {
      throw std::system_error(e.code(), "cannot listen on any port");
    }
  }
  run->context->onActivity = _impl->onActivity;
  run->port = run->listener->port();
  run->listener->run();
  for (const auto& lane : run->lanes) {
    run->threads.emplace_back([ioc = lane.get()] { ioc->run(); });
  }
  sweepLeftoverUploads(*run, _impl->root.get());
  int port = run->port;
  std::lock_guard lock(_impl->runMutex);
  _impl->run = std::move(run);
  return port;
}

void LocalServer::stop() {
  // A stop already under way is waited for: whoever asks returns once the threads are joined.
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  {
    std::lock_guard lock(_impl->runMutex);
    if (!_impl->run) return;
    _impl->run->clients->farewell("server_stopped");
  }
  // Lets the notices leave before the connections are cut.
  std::this_thread::sleep_for(kStopNoticeDelay);
  std::unique_ptr<ServerRun> run;
  {
    std::lock_guard lock(_impl->runMutex);
    run = std::move(_impl->run);
  }
  run->listener->close();
  run.reset();
}

void LocalServer::allowHostName(std::string_view name) {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  _impl->hostNames.allow(name);
}

void LocalServer::setOnActivity(ActivityCallback onActivity) {
  _impl->onActivity = std::move(onActivity);
}

void LocalServer::updateSharedPath(std::string path) {
  _impl->root.set(path);
  {
    std::lock_guard lock(_impl->runMutex);
    if (_impl->run) sweepLeftoverUploads(*_impl->run, std::move(path));
  }
#ifdef __linux__
  {
    // Each server thread lets go of the folder shared until now.
    std::lock_guard lock(_impl->runMutex);
    if (_impl->run) {
      for (const auto& lane : _impl->run->lanes) net::post(*lane, [] { paths::releaseHeldRoot(); });
    }
  }
#endif
  broadcastRefresh();
  if (_impl->onChanged) _impl->onChanged();
}

void LocalServer::broadcastRefresh() {
  std::lock_guard lock(_impl->runMutex);
  if (!_impl->run) return;
  _impl->run->listings.invalidate();
  _impl->run->clients->broadcast("refresh");
}

std::string LocalServer::sharedPath() const {
  return _impl->root.get();
}

std::optional<int> LocalServer::preferredPort() const {
  return _impl->preferredPort;
}

bool LocalServer::isRunning() const {
  std::lock_guard lock(_impl->runMutex);
  return _impl->run != nullptr;
}

std::size_t LocalServer::clientCount() const {
  std::lock_guard lock(_impl->runMutex);
  return _impl->run ? _impl->run->clients->count() : 0;
}

void LocalServer::setAssetRoot(std::filesystem::path root) {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  _impl->page = std::make_shared<web::InterfacePage>(std::move(root));
}

std::filesystem::path LocalServer::assetRoot() const {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  return _impl->page->assetRoot();
}

std::filesystem::path LocalServer::defaultAssetRoot() {
  return web::defaultAssetRoot();
}

void LocalServer::replaceRoutes(std::vector<web::Route> routes) {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  _impl->routes = std::move(routes);
}

void LocalServer::setConnectionLimits(const web::ConnectionLimits& limits) {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  _impl->limits = limits;
}

web::ConnectionLimits LocalServer::connectionLimits() const {
  std::lock_guard lifecycle(_impl->lifecycleMutex);
  return _impl->limits;
}

}  // namespace pelmar
