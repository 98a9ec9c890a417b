/*
 * Exercises LocalServer start and stop across repeated calls and threads. start returns the
 * listening port, and while running returns the same port again. stop notifies live-update clients
 * and returns only once the listener and connections are gone, and a stopped server can start
 * again with none of its earlier clients. Most cases use the ServerTest fixture, which supplies a
 * started server and its port; the others build their own LocalServer over a TempDir with an empty
 * change callback.
 */
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace pelmar::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;

class Lifecycle : public ServerTest {};

TEST_F(Lifecycle, SecondStartReturnsTheSamePort) {
  EXPECT_EQ(server->start(), port);
  EXPECT_EQ(get("/api/files").status, 200u);
}

// A preferred port is used only when it is free and in range; in every other case the system picks
// one, and it must not be the port that holder keeps bound.
TEST(LifecyclePorts, PreferredPortIsUsedOrReplacedBySystemChoice) {
  TempDir folder;
  net::io_context ioc;
  net::ip::tcp::acceptor holder(ioc, {net::ip::tcp::v4(), 0});
  int taken = holder.local_endpoint().port();
  int free = 0;
  {
    // probe binds an ephemeral port and releases it when the block ends, so free names a port that
    // was just unused.
    net::ip::tcp::acceptor probe(ioc, {net::ip::tcp::v4(), 0});
    free = probe.local_endpoint().port();
  }

  struct Case {
    const char* name;
    std::optional<int> preferred;
    bool expectPreferred;
  } cases[] = {{"free", free, true},
               {"held by another listener", taken, false},
               {"out of range", 70000, false},
               {"negative", -5, false},
               {"absent", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda is the change callback, which these checks do not count; the third argument is
    // the preferred port, absent in the last case.
    LocalServer server(
        folder.path().string(), [] {}, c.preferred);
    int port = server.start();
    EXPECT_GT(port, 0);
    if (c.expectPreferred) {
      EXPECT_EQ(port, *c.preferred);
    }
    // Even a case that falls back to a system choice must never land on the port holder still
    // owns.
    EXPECT_NE(port, taken);
    EXPECT_EQ(httpGet(port, "/api/files").status, 200u);
    server.stop();
  }
}

TEST(LifecycleStates, StopBeforeStartReturnsAtOnce) {
  TempDir folder;
  LocalServer server(folder.path().string(), [] {});
  auto begin = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms) << "no notice, no wait";
  EXPECT_FALSE(server.isRunning());
}

// The window stops its server from one thread while closing can stop it from another: each
// caller counts on the port being free when stop() returns.
TEST_F(Lifecycle, ASecondStopWaitsForTheFirstToEnd) {
  WsClient channel(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  // The first stop runs on its own thread so that this thread can see its notice and then call
  // stop while the first is still inside it.
  std::thread first([&] { server->stop(); });
  const auto notice = channel.next(2s);  // the first stop now waits its 150 ms
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->text, "server_stopped");
  // This second stop must not return before the first has finished, so the port is already closed
  // when the next line checks it.
  server->stop();
  EXPECT_FALSE(server->isRunning());
  EXPECT_THROW(httpGet(port, "/api/files"), std::exception);
  first.join();
}

TEST_F(Lifecycle, StoppedServerStartsAgain) {
  WsClient before(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  server->stop();
  server->stop();  // a second stop does nothing
  int again = server->start();
  EXPECT_TRUE(server->isRunning());
  EXPECT_EQ(server->clientCount(), 0u) << "clients of the earlier run are gone";
  EXPECT_EQ(httpGet(again, "/api/files").status, 200u);
  WsClient after(again);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  server->broadcastRefresh();
  auto message = after.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "refresh");
}

TEST_F(Lifecycle, StopCutsADownloadUnderWay) {
  // 256 MiB, sparse so it costs nothing on disk, is far more than socket buffers hold, so the
  // transfer is still under way when stop runs.
  writeMarkedSparseFile(root() / "big.bin", 256ull << 20);
  // A client that asks for the file and reads only its first bytes.
  net::io_context ioc;
  net::ip::tcp::socket slow(ioc);
  slow.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  net::write(slow, net::buffer(std::string(
                       "GET /api/download?path=big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  std::array<char, 1024> first{};
  // One read proves the download had begun before stop.
  slow.read_some(net::buffer(first));
  server->stop();
  // The rest of what the server had queued drains, then the connection ends: no hang.
  beast::error_code ec;
  std::vector<char> sink(1 << 20);
  std::size_t total = 0;
  while (!ec) total += slow.read_some(net::buffer(sink), ec);
  EXPECT_LT(total, 256ull << 20) << "the transfer was cut short";
}

TEST(LifecycleStates, DestroyingARunningServerEndsItsConnections) {
  TempDir folder;
  auto server = std::make_unique<LocalServer>(folder.path().string(), [] {});
  int port = server->start();
  WsClient client(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  // reset destroys the server while it runs; the destructor must end the WebSocket client as well
  // as close the listener.
  server.reset();
  EXPECT_TRUE(client.waitEnded());
  EXPECT_THROW(httpGet(port, "/api/files"), std::exception);
}

TEST(LifecycleStates, OperationsFromManyThreadsAtOnce) {
  TempDir folder;
  std::atomic<int> changed{0};
  LocalServer server(folder.path().string(), [&] { ++changed; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads race start, broadcastRefresh, updateSharedPath, clientCount and stop; each
    // thread stops the server at i = 4, 9, 14 and 19.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        int port = server.start();
        if (t % 2 == 0) server.broadcastRefresh();
        if (t == 1) server.updateSharedPath(folder.path().string());
        (void)server.clientCount();
        if (i % 5 == 4) server.stop();
        (void)port;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Only thread 1 calls updateSharedPath, 20 times with the same folder, and each call must fire
  // the callback once, giving exactly 20.
  EXPECT_EQ(changed, 20);
  int port = server.start();
  EXPECT_EQ(httpGet(port, "/api/files").status, 200u);
  server.stop();
}

}  // namespace
}  // namespace pelmar::testing
