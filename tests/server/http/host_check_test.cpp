// A page of another web site that makes its own name point at this machine (DNS rebinding)
// must get nothing: only requests that name this machine by an address or by one of its own
// names are answered, on every route.
#include "support/server_fixture.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/host_name.hpp>

#include <optional>
#include <vector>

namespace pelmar::testing {
namespace {

// The fixture sets up its own server so it can add a permitted host name before start(). The
// change callback copies `changes`, and each test reads it through `*changes`, so every increment
// reaches the counter that the tests compare.
class HostCheck : public ServerTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root());
    server = std::make_unique<LocalServer>(root().string(), [changes = changes] { ++*changes; });
    // The allowed name is registered in mixed case, but the "allowed-name" row sends
    // "nas.example", so the match must ignore case.
    server->allowHostName("NAS.example");
    port = server->start();
    // A failed ASSERT in SetUp ends the test before any request is sent to a port that was never
    // opened.
    ASSERT_GT(port, 0);
  }
};

// Each kind uses a different route, so a refusal is checked on a plain read, on a request that
// creates a folder, and on a WebSocket upgrade.
enum class Kind { read, change, liveUpdate };

// A status of 0 means the reply did not begin with "HTTP/1.1 ", for example when the connection
// closed with no answer.
struct Reply {
  unsigned status = 0;
  std::string raw;
};

// One request of `kind` with the given Host header lines, as a browser or a hostile client
// could send it; `tag` names the folder that a change request creates.
Reply send(int port, Kind kind, const std::vector<std::string>& hostLines, const std::string& tag) {
  // Each entry becomes its own Host line, so an empty vector sends no Host header and two entries
  // send a repeated one.
  std::string hosts;
  for (const auto& line : hostLines) hosts += "Host: " + line + "\r\n";
  std::string request;
  switch (kind) {
    case Kind::read:
      request = "GET /api/files HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n";
      break;
    case Kind::change: {
      // The tag differs for each row and kind, so each accepted change creates its own folder and
      // a refused one can be checked by that name.
      const std::string body = R"({"path":")" + tag + R"("})";
      request = "POST /api/mkdir HTTP/1.1\r\n" + hosts +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      break;
    }
    case Kind::liveUpdate:
      // This request has no "Connection: close", because a 101 reply keeps the socket open for the
      // WebSocket.
      request = "GET /ws HTTP/1.1\r\n" + hosts +
                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
      break;
  }
  Reply reply;
  // The 101 leaves the connection open: stop at the end of the head.
  reply.raw = rawExchange(port, request, std::chrono::seconds(20),
                          kind == Kind::liveUpdate ? "\r\n\r\n" : "");
  // The three digits after the 9-byte "HTTP/1.1 " are the status, so "HTTP/1.1 403 ..." gives 403.
  if (reply.raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoul(reply.raw.substr(9, 3));
  return reply;
}

TEST_F(HostCheck, OnlyAddressesAndThisMachinesNamesAreAnsweredOnEveryRoute) {
  const std::string p = std::to_string(port);
  const std::string machine = boost::asio::ip::host_name();
  struct Row {
    std::string name;
    std::vector<std::string> hostLines;  // empty: no Host header at all
    unsigned status;                     // 0: answered as usual
  };
  // The names must match as a whole: a permitted name used as a prefix or with extra text before
  // it is refused. A bare IPv6 address without brackets and a port that is not numeric are also
  // refused. A missing Host header, or two of them, gives 400 rather than 403, even when one of
  // the two is allowed.
  const std::vector<Row> rows = {
      {"ip", {"127.0.0.1"}, 0},
      {"ip-port", {"127.0.0.1:" + p}, 0},
      {"lan-ip-port", {"192.168.1.5:" + p}, 0},
      {"ipv6-port", {"[::1]:" + p}, 0},
      {"localhost", {"localhost"}, 0},
      {"localhost-upper-port", {"LocalHost:" + p}, 0},
      {"machine", {machine + ":" + p}, 0},
      {"machine-local", {machine + ".local:" + p}, 0},
      {"allowed-name", {"nas.example:" + p}, 0},
      {"evil", {"evil.example"}, 403},
      {"evil-port", {"evil.example:" + p}, 403},
      {"ip-prefix", {"192.168.1.5.evil.example"}, 403},
      {"localhost-prefix", {"localhost.evil.example:" + p}, 403},
      {"machine-suffix", {"evil-" + machine}, 403},
      {"bare-ipv6", {"::1"}, 403},
      {"bad-port", {"127.0.0.1:http"}, 403},
      {"empty", {""}, 403},
      {"none", {}, 400},
      {"two", {"127.0.0.1:" + p, "127.0.0.1:" + p}, 400},
      {"two-mixed", {"127.0.0.1:" + p, "evil.example"}, 400},
  };
  for (const Row& row : rows) {
    for (const Kind kind : {Kind::read, Kind::change, Kind::liveUpdate}) {
      // The enum value sets the suffix, so the "evil" row with Kind::change gives the tag
      // "evil-1".
      const std::string tag = row.name + "-" + std::to_string(static_cast<int>(kind));
      SCOPED_TRACE(tag);
      // The counter is read before the request, so the test can show that a refused request fires
      // no change callback at all.
      const int changesBefore = *changes;
      const Reply reply = send(port, kind, row.hostLines, tag);
      const std::string body =
          reply.raw.substr(std::min(reply.raw.size(), reply.raw.find("\r\n\r\n") + 4));
      if (row.status == 0) {
        // An accepted upgrade answers 101 Switching Protocols. The other two routes answer 200.
        const unsigned expected = kind == Kind::liveUpdate ? 101 : 200;
        EXPECT_EQ(reply.status, expected) << reply.raw;
        if (kind == Kind::change) {
          EXPECT_TRUE(std::filesystem::is_directory(root() / tag));
        }
        continue;
      }
      EXPECT_EQ(reply.status, row.status) << reply.raw;
      // A 403 carries its own fixed message, and a 400 carries "Bad Request".
      EXPECT_EQ(body, row.status == 403 ? "Accès refusé : cette adresse ne désigne pas ce partage"
                                        : "Bad Request");
      EXPECT_FALSE(std::filesystem::exists(root() / tag)) << "a refused change did something";
      EXPECT_EQ(*changes, changesBefore);
    }
  }
}

// The refusal is logged on both streams: stdout gets the status and path, and stderr gets the host
// name. In that log, the host's two non-ASCII bytes appear as literal \xHH escape text, which is
// why the expected string is raw.
TEST_F(HostCheck, ARefusalIsLoggedWithTheNameEscaped) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Reply reply = send(port, Kind::read, {"\xC3\xA9vil.example"}, "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 403u);
  EXPECT_NE(out.find("[403] /api/files"), std::string::npos) << out;
  EXPECT_NE(err.find(R"(Refused GET /api/files for the host "\xC3\xA9vil.example")"),
            std::string::npos)
      << err;
}

TEST_F(HostCheck, AnHttp10RequestWithoutHostIsAnswered) {
  const std::string raw = rawExchange(port, "GET /api/files HTTP/1.0\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << raw;
}

}  // namespace
}  // namespace pelmar::testing
