#include "server/net/connection_limits.h"

#include "support/change_clients.h"
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <boost/asio.hpp>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelmar::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Generous bounds for "the server closed it": a loaded machine only makes it later.
constexpr auto kSoon = 10s;

// A loopback connection from a chosen address of 127.0.0.0/8, driven by hand: it sends what
// the test says, when the test says, and tells whether the server has closed it.
class RawClient {
 public:
  explicit RawClient(int port, const char* source = "127.0.0.1", int receiveBuffer = 0)
      : _socket(_ioc) {
    _socket.open(tcp::v4());
    if (receiveBuffer > 0) _socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    _socket.bind({net::ip::make_address_v4(source), 0});
    _socket.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    _socket.set_option(tcp::no_delay(true));
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    net::write(_socket, net::buffer(bytes), ec);
  }

  // Reads until the server ends the connection or `limit` passes; true when it ended.
  bool closedWithin(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!_closed) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      bool done = false;
      _socket.async_read_some(net::buffer(_block), [&](boost::system::error_code ec, size_t n) {
        done = true;
        if (ec == net::error::operation_aborted) return;
        if (ec) {
          _closed = true;
        } else {
          _received.append(_block.data(), n);
        }
      });
      _ioc.restart();
      _ioc.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms);
      if (!done) {
        _socket.cancel();
        _ioc.restart();
        _ioc.run();
        return false;
      }
    }
    return true;
  }
  // Reads for `span`; true when the connection is still open afterwards.
  bool openAfter(std::chrono::steady_clock::duration span) { return !closedWithin(span); }

  const std::string& received() const { return _received; }

 private:
  net::io_context _ioc;
  tcp::socket _socket;
  std::array<char, 4096> _block{};
  std::string _received;
  bool _closed = false;
};

std::string listingRequest(bool close = false) {
  return std::string("GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

std::string uploadHead(std::size_t length) {
  return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string uploadBody(std::string_view path, std::string_view content) {
  return "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n" + std::string(path) +
         "\r\n--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         std::string(content) + "\r\n--b--\r\n";
}

class ConnectionLimits : public ServerTest {
 protected:
  // Starts the server again with these limits (on a port the system chooses).
  void restartWith(const web::ConnectionLimits& limits) {
    server->stop();
    server->setConnectionLimits(limits);
    port = server->start();
  }

  // Time limits short enough that a test waits seconds, not minutes.
  static web::ConnectionLimits shortTimes() {
    web::ConnectionLimits limits;
    limits.headTimeout = 1s;
    limits.keepAliveTimeout = 3s;
    limits.bodyStallTimeout = 1s;
    limits.liveUpdateIdleTimeout = 2s;
    return limits;
  }

  void expectListingServed(const char* source = "127.0.0.1") {
    RawClient client(port, source);
    client.send(listingRequest(true));
    EXPECT_TRUE(client.closedWithin(kSoon));
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 200 ")) << client.received();
  }
};

// Each way of holding a connection without finishing a request head loses it.
TEST_F(ConnectionLimits, AHeadNotCompleteInTimeLosesTheConnection) {
  restartWith(shortTimes());
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a head", "GET /api/files HTTP/1.1\r\nHost: 127"},
      {"a head line without its end", "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->send(c.sent);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(clients[i]->closedWithin(kSoon));
    EXPECT_EQ(clients[i]->received(), "") << "nothing is answered to half a request";
  }
  expectListingServed();
}

// A head sent one byte at a time, each well within the limit, still has to be whole in time.
TEST_F(ConnectionLimits, AHeadTricklingInIsCutAtTheHeadLimit) {
  restartWith(shortTimes());
  RawClient client(port);
  client.send("GET /api/files HTTP/1.1\r\nX-Slow: ");
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - start < kSoon) {
    client.send("a");
    closed = client.closedWithin(100ms);
  }
  EXPECT_TRUE(closed)
      << "the head kept the connection for "
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
}

// After a reply, a kept-alive connection may wait longer than a head may take, then it goes;
// a request that arrives within that time is served on the same connection.
TEST_F(ConnectionLimits, AKeptAliveConnectionWaitsItsOwnLimitThenCloses) {
  restartWith(shortTimes());
  RawClient client(port);
  client.send(listingRequest());
  EXPECT_TRUE(client.openAfter(1500ms)) << "closed before the keep-alive limit";
  ASSERT_TRUE(client.received().starts_with("HTTP/1.1 200 ")) << client.received();
  client.send(listingRequest());
  EXPECT_TRUE(client.openAfter(1500ms));
  EXPECT_EQ(client.received().find("HTTP/1.1 200 ", 1) != std::string::npos, true)
      << "the second request is served on the same connection";
  EXPECT_TRUE(client.closedWithin(kSoon)) << "an idle kept-alive connection is closed";
}

// A body that stops arriving ends the upload as a broken transfer: the file it was replacing
// stays as it was and no half file is left. A body that keeps arriving, however slowly,
// is not cut.
TEST_F(ConnectionLimits, AStalledBodyEndsTheUploadAndKeepsTheOldFile) {
  restartWith(shortTimes());
  writeFile(root() / "notes.txt", "old");
  const std::string body = uploadBody("notes.txt", std::string(4000, 'n'));

  RawClient stalled(port);
  stalled.send(uploadHead(body.size()) + body.substr(0, body.size() / 2));
  EXPECT_TRUE(stalled.closedWithin(kSoon));
  EXPECT_TRUE(waitUntil([&] { return uploadLeftovers(root()).empty(); }));
  EXPECT_EQ(readFile(root() / "notes.txt"), "old");

  RawClient slow(port);
  slow.send(uploadHead(body.size()));
  // Three times the stall limit in all, a piece every 300 ms.
  const std::size_t pieces = 10;
  const std::size_t step = body.size() / pieces + 1;
  for (std::size_t at = 0; at < body.size(); at += step) {
    slow.send(body.substr(at, step));
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(slow.closedWithin(kSoon));
  EXPECT_TRUE(slow.received().starts_with("HTTP/1.1 200 ")) << slow.received();
  EXPECT_EQ(readFile(root() / "notes.txt"), std::string(4000, 'n'));
}

// One address holding its share of connections is turned away at the next one, and no other
// address notices; a freed place can be taken again. The refusals are logged once.
TEST_F(ConnectionLimits, OneAddressCannotHoldMoreThanItsCap) {
  web::ConnectionLimits limits;
  limits.httpPerAddress = 8;
  restartWith(limits);

  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
  // The server counts a connection when it accepts it: a served request proves each is in.
  for (auto& client : held) client->send("GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (auto& client : held) {
    ASSERT_TRUE(client->openAfter(200ms));
    ASSERT_TRUE(client->received().starts_with("HTTP/1.1 200 "));
  }

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    RawClient over(port, "127.0.0.2");
    over.send(listingRequest(true));
    EXPECT_TRUE(over.closedWithin(kSoon));
    EXPECT_EQ(over.received(), "") << "closed at once, nothing read";
  }
  expectListingServed("127.0.0.3");
  expectListingServed("127.0.0.1");
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (auto at = log.find("127.0.0.2"); at != std::string::npos;
       at = log.find("127.0.0.2", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;

  held.pop_back();  // its session ends when the server reads the end
  EXPECT_TRUE(waitUntil([&] {
    RawClient again(port, "127.0.0.2");
    again.send(listingRequest(true));
    return again.closedWithin(kSoon) && again.received().starts_with("HTTP/1.1 200 ");
  }));
}

// When HTTP connections fill the share, places are still kept for live-update clients, and a
// request that comes in on one of those places is told why it is refused. Past every place,
// connections are closed at once.
TEST_F(ConnectionLimits, LiveUpdateClientsHaveRoomWhenHttpConnectionsFillTheShare) {
  web::ConnectionLimits limits;
  limits.total = 12;  // 9 for HTTP, 3 kept
  limits.liveUpdatePerAddress = 2;
  restartWith(limits);

  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 9; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i);
    held.push_back(std::make_unique<RawClient>(port, source.c_str()));
    held.back()->send("GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (auto& client : held) ASSERT_TRUE(client->openAfter(200ms));

  {
    RawClient late(port, "127.0.0.30");
    late.send(listingRequest(true));
    EXPECT_TRUE(late.closedWithin(kSoon));
    EXPECT_TRUE(late.received().starts_with("HTTP/1.1 503 ")) << late.received();
    EXPECT_NE(late.received().find("Le partage a trop de connexions ouvertes"), std::string::npos);
  }
  // Its place is given back once the server sees the end of it.
  ASSERT_TRUE(waitUntil([&] {
    RawClient probe(port, "127.0.0.30");
    probe.send(listingRequest(true));
    return probe.closedWithin(kSoon) && probe.received().starts_with("HTTP/1.1 503 ");
  }));

  WsClient first(port);
  WsClient second(port);
  {
    RawClient third(port);
    third.send(kUpgrade);
    EXPECT_TRUE(third.closedWithin(kSoon));
    EXPECT_TRUE(third.received().starts_with("HTTP/1.1 503 ")) << "two per address";
    EXPECT_NE(third.received().find("Trop de connexions ouvertes depuis cet appareil"),
              std::string::npos);
  }
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
  server->broadcastRefresh();
  for (auto* ws : {&first, &second}) {
    auto message = ws->next(kSoon);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "refresh");
  }

  // Nine HTTP, two live-update: one place is left, once the server has seen the end of the
  // refused one.
  std::unique_ptr<RawClient> lastPlace;
  EXPECT_TRUE(waitUntil([&] {
    lastPlace = std::make_unique<RawClient>(port, "127.0.0.31");
    lastPlace->send("GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Waiting: ");
    return lastPlace->openAfter(300ms);
  }));
  RawClient none(port, "127.0.0.32");
  none.send(listingRequest(true));
  EXPECT_TRUE(none.closedWithin(kSoon));
  EXPECT_EQ(none.received(), "");
}

#ifndef _WIN32
// Connects a plain socket, made beforehand, to the server.
bool connectPlain(int fd, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Everything until the server closes, or until a read waits 10 s.
std::string readToEnd(int fd) {
  std::string out;
  char block[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    out.append(block, static_cast<std::size_t>(n));
  }
  return out;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Out of descriptors, the server neither spins nor stops accepting: the connections that
// waited meanwhile are served once descriptors are free again.
TEST_F(ConnectionLimits, RunningOutOfDescriptorsDelaysConnectionsWithoutSpinning) {
#ifdef PELMAR_UNDEFINED_SANITIZER
  GTEST_SKIP() << "the undefined-behaviour sanitizer checks an object's type through a pipe of "
                  "its own, so with no descriptor left it reports faults that are not there; the "
                  "case runs in the debug build";
#endif
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++open;
  }
  rlimit tight = original;
  tight.rlim_cur = open + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  // The clients' sockets first, then every free descriptor taken, and only then the
  // connections: the server has none left to accept them with.
  constexpr int kWaiting = 5;
  std::vector<int> clients;
  for (int i = 0; i < kWaiting; ++i)
    clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  std::size_t connected = 0;
  for (const int fd : clients) {
    if (fd < 0 || !connectPlain(fd, port)) continue;
    const std::string request = listingRequest(true);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ++connected;
  }

  const double before = cpuSeconds();
  std::this_thread::sleep_for(1s);
  const double spent = cpuSeconds() - before;

  for (const int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  EXPECT_EQ(connected, static_cast<std::size_t>(kWaiting));
  EXPECT_LT(spent, 0.5) << "CPU seconds spent in one second out of descriptors";
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string reply = readToEnd(clients[i]);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << "connection " << i << ": " << reply;
    ::close(clients[i]);
  }
  expectListingServed();
}

#endif

// A live-update client that went away without a word (it answers no ping) is dropped after
// the idle limit; one that answers stays, and still hears of changes.
TEST_F(ConnectionLimits, ALiveUpdateClientThatNeverAnswersIsDropped) {
  restartWith(shortTimes());
  WsClient alive(port);
  RawClient silent(port);
  silent.send(kUpgrade);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
  EXPECT_TRUE(silent.closedWithin(kSoon));
  EXPECT_TRUE(silent.received().starts_with("HTTP/1.1 101 ")) << silent.received();
  EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));

  EXPECT_FALSE(alive.waitEnded(3s)) << "a client that answers pings is kept";
  server->broadcastRefresh();
  auto message = alive.next(kSoon);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "refresh");
}

// A client that reads nothing cannot make the server queue messages for it without end.
TEST_F(ConnectionLimits, ALiveUpdateClientThatDoesNotReadIsDropped) {
  WsClient reader(port);
  RawClient stuck(port, "127.0.0.1", 4096);
  stuck.send(kUpgrade);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
  // In bursts shorter than the queue's bound, at the pace of the client that reads: its
  // queue stays short while the other's grows once the socket buffers between them are full.
  constexpr int kBurst = 30;
#ifdef _WIN32
  // Under wine each notice costs a round trip through wine's server: filling the buffers takes
  // about a minute on a quiet machine, more on a busy one.
  constexpr auto kGiveUp = 400s;
#else
  constexpr auto kGiveUp = 120s;
#endif
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  while (server->clientCount() == 2 && std::chrono::steady_clock::now() - start < kGiveUp) {
    for (int i = 0; i < kBurst; ++i) server->broadcastRefresh();
    sent += kBurst;
    for (int i = 0; i < kBurst; ++i) {
      auto message = reader.next(kSoon);
      ASSERT_TRUE(message) << "the reading client missed a notice after " << sent;
      ASSERT_EQ(message->text, "refresh");
    }
  }
  EXPECT_EQ(server->clientCount(), 1u) << "after " << sent << " notices";
  EXPECT_TRUE(stuck.closedWithin(kSoon));
  server->broadcastRefresh();
  auto message = reader.next(kSoon);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "refresh");
}

}  // namespace
}  // namespace pelmar::testing
