/*
 * Tests the server's /ws live-update channel through the ServerTest fixture. It checks which
 * upgrade requests are refused, with which HTML page, and which headers an accepted handshake
 * carries. broadcastRefresh must reach every listed client while what clients send is ignored, and
 * ended, stalled or failing clients must not hold back the rest. The last cases check what stop
 * and updateSharedPath send. rawExchange sends raw bytes and returns the reply, WsClient drives a
 * full WebSocket client, and clientCount shows the server's list.
 */
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <boost/asio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace pelmar::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

class LiveUpdate : public ServerTest {
 protected:
  // Waits until the server has taken `n` clients into its list.
  void expectClients(std::size_t n) {
    // Clients join the list after the handshake completes on the server, so the count is polled
    // instead of read once.
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == n; }))
        << "clients: " << server->clientCount() << ", wanted " << n;
  }
};

// `headers` name the connection's tokens with a "CONNECTION" placeholder, so that "close"
// joins them and the server ends the exchange once it has answered.
std::string upgradeRequest(const std::string& version, std::string headers) {
  // e.g. "CONNECTION Upgrade\r\n" becomes "Connection: close, Upgrade\r\n"; 10 is the length of
  // the placeholder.
  auto at = headers.find("CONNECTION");
  if (at == std::string::npos) {
    // With no placeholder, a close header is added on a line of its own, as in the plain GET case.
    headers += "Connection: close\r\n";
  } else {
    headers.replace(at, 10, "Connection: close,");
  }
  // The Host line follows the request line, and the final empty line ends the head.
  return "GET /ws HTTP/" + version + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Requests that do not ask for WebSocket at all, or name another protocol or version 8, get 404
// with one fixed reason. Requests that ask for it but lack the version or key, or use HTTP/1.0,
// get 400 naming the fault, with quotes written as HTML entities.
TEST_F(LiveUpdate, HandshakeRefusalsGiveTheirPages) {
  const std::string upgrade = "CONNECTION Upgrade\r\nUpgrade: websocket\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
  const std::string onlyWs = "Only WebSocket connections are supported.";
  const std::string invalid = "Invalid WebSocket upgrade request: ";
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string reason;
  } cases[] = {
      {"plain GET", upgradeRequest("1.1", ""), 404, onlyWs},
      {"no Upgrade header", upgradeRequest("1.1", "CONNECTION upgrade\r\n" + key + v13), 404,
       onlyWs},
      {"Connection without upgrade",
       upgradeRequest("1.1", "CONNECTION keep-alive\r\nUpgrade: websocket\r\n" + key + v13), 404,
       onlyWs},
      {"Upgrade to something else",
       upgradeRequest("1.1", "CONNECTION upgrade\r\nUpgrade: h2c\r\n" + key + v13), 404, onlyWs},
      {"no version", upgradeRequest("1.1", upgrade + key), 400,
       invalid + "missing Sec-WebSocket-Version header."},
      {"HTTP/1.0", upgradeRequest("1.0", upgrade + key + v13), 400,
       invalid + "unexpected HTTP version &quot;1.0&quot;."},
      {"no key", upgradeRequest("1.1", upgrade + v13), 400,
       invalid + "missing Sec-WebSocket-Key header."},
      {"version 8", upgradeRequest("1.1", upgrade + key + "Sec-WebSocket-Version: 8\r\n"), 404,
       onlyWs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = rawExchange(port, c.raw);
    // Only 404 and 400 occur in these cases, so the reason phrase follows from the code.
    auto statusLine = std::to_string(c.status) + (c.status == 404 ? " Not Found" : " Bad Request");
    EXPECT_NE(raw.find(" " + statusLine + "\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Content-Type: text/html\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<title>" + statusLine + "</title>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<h1>" + statusLine + "</h1>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<p>" + c.reason + "</p>"), std::string::npos) << raw;
  }
  // No refused handshake may leave a client in the list.
  EXPECT_EQ(server->clientCount(), 0u);
}

// Header names and tokens match without regard to case, and blanks around tokens are ignored; the
// offered extension and subprotocol are not echoed.
TEST_F(LiveUpdate, AcceptCarriesOnlyTheHandshakeHeaders) {
  // Token lists in any case, with blanks; a compression offer that must be declined.
  auto raw =
      rawExchange(port,
                  "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive,  UPGRADE \r\n"
                  "Upgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Extensions: permessage-deflate\r\n"
                  "Sec-WebSocket-Protocol: chat\r\n\r\n",
                  1500ms);
  // head stops before the blank line, so its size plus 4 is the whole reply when nothing follows
  // the handshake.
  auto head = raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << raw;
  std::vector<std::string> names;
  std::istringstream lines(head);
  std::string line;
  // Skips the status line, leaving only header lines for the name list.
  std::getline(lines, line);
  while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(':')));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Sec-WebSocket-Accept", "Upgrade"}))
      << head;
  // RFC 6455 section 1.3's own example.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  EXPECT_EQ(raw.size(), head.size() + 4) << "nothing is sent after the handshake";
}

// Text a client sends, even "refresh", is neither answered nor relayed, and leaves the change
// counter at 0.
TEST_F(LiveUpdate, EveryClientGetsRefreshAndWhatClientsSayIsIgnored) {
  WsClient first(port), second(port), third(port);
  expectClients(3);
  EXPECT_TRUE(first.silentFor(300ms)) << "nothing is sent on connect";

  second.send("hello");
  second.send("refresh");
  server->broadcastRefresh();
  for (auto* client : {&first, &second, &third}) {
    auto message = client->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "refresh");
  }
  EXPECT_TRUE(second.silentFor(200ms)) << "a client's text gets no answer";
  // A 0 ms wait checks that the connection is open at this moment.
  EXPECT_FALSE(second.waitEnded(0ms));
  EXPECT_EQ(*changes, 0);
}

TEST_F(LiveUpdate, EndedClientsLeaveAndTheOthersStillHear) {
  // closes sends a close frame and drops cuts the connection; the server must take both out of its
  // list.
  WsClient stays(port), closes(port), drops(port);
  expectClients(3);
  closes.close();
  drops.abort();
  expectClients(1);
  server->broadcastRefresh();
  auto message = stays.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "refresh");
}

// 20000 broadcasts are far more than the stalled client's buffers hold, yet the listening client
// must get every one, so a client that does not read may not block sending to the others.
TEST_F(LiveUpdate, ClientThatStopsReadingHoldsNobodyBack) {
  // A client that completes the handshake and then never reads a byte.
  net::io_context ioc;
  net::ip::tcp::socket stalled(ioc);
  stalled.open(net::ip::tcp::v4());
  // A small receive buffer makes the stalled client's side fill sooner.
  stalled.set_option(net::socket_base::receive_buffer_size(4096));
  stalled.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  net::write(stalled, net::buffer(handshake));
  WsClient listening(port);
  expectClients(2);

  constexpr int kBroadcasts = 20000;
  for (int i = 0; i < kBroadcasts; ++i) server->broadcastRefresh();
  int received = 0;
  while (received < kBroadcasts) {
    auto message = listening.next();
    ASSERT_TRUE(message) << "received " << received;
    ASSERT_EQ(message->text, "refresh");
    ++received;
  }
}

TEST_F(LiveUpdate, ClientThatFailsMidBroadcastDoesNotStopTheOthers) {
  WsClient before(port);
  auto failing = std::make_unique<WsClient>(port);
  WsClient after(port);
  expectClients(3);
  // abort ends the connection without a close frame, so the server may still list it when the next
  // broadcast runs.
  failing->abort();
  server->broadcastRefresh();  // the aborted one may still be listed: its send fails
  server->broadcastRefresh();
  // Each remaining client gets both notices, in order.
  for (auto* client : {&before, &after}) {
    for (int i = 0; i < 2; ++i) {
      auto message = client->next();
      ASSERT_TRUE(message);
      EXPECT_EQ(message->text, "refresh");
    }
  }
}

// Every client gets "server_stopped" and then a close with code 1001; afterwards the list is empty
// and the port refuses connections.
TEST_F(LiveUpdate, StopNotifiesEveryClientThenClosesAsGoingAway) {
  WsClient first(port), second(port);
  expectClients(2);
  server->stop();

  for (auto* client : {&first, &second}) {
    auto message = client->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "server_stopped");
    ASSERT_TRUE(client->waitEnded());
    EXPECT_EQ(client->closeCode(), 1001) << "a close frame, not a cut connection";
  }
  EXPECT_FALSE(server->isRunning());
  EXPECT_EQ(server->clientCount(), 0u);
  EXPECT_THROW(httpGet(port, "/api/files"), std::exception) << "the listener is closed";
}

// Changing the root sends refresh to every client, fires the change callback once and serves the
// new folder at once, while the port and the connections are kept.
TEST_F(LiveUpdate, UpdateSharedPathRefreshesClientsAndServesTheNewRoot) {
  writeFile(outside() / "other" / "new.txt", "new");
  WsClient first(port), second(port);
  expectClients(2);
  server->updateSharedPath((outside() / "other").string());

  for (auto* client : {&first, &second}) {
    auto message = client->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "refresh");
  }
  EXPECT_EQ(*changes, 1);
  EXPECT_EQ(server->sharedPath(), (outside() / "other").string());
  auto listing = get("/api/files");
  EXPECT_NE(listing.body.find("\"path\":\"new.txt\""), std::string::npos) << listing.body;
  EXPECT_EQ(server->start(), port) << "port and clients stay";
  EXPECT_EQ(server->clientCount(), 2u);
}

}  // namespace
}  // namespace pelmar::testing
