/*
 * Checks how the router answers requests: which method and path pairs reach a handler, how HEAD
 * mirrors GET without a body, the headers every reply carries, a 400 for unparsable requests with
 * the server still serving afterwards, and the layout of the one log line per request. The tests
 * use the ServerTest fixture in two ways. Its helpers (request, get, httpGet) return parsed
 * replies. rawExchange writes bytes to the port and returns the reply text unparsed, so the
 * framing itself can be checked. splitRaw cuts such a text into head and body.
 */
#include "server/files/path_mapping.h"
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace pelmar::testing {
namespace {

// Adds nothing to ServerTest; it only groups these tests under one name.
class Routing : public ServerTest {};

// Everything before the blank line of a raw reply, and what follows it.
std::pair<std::string, std::string> splitRaw(const std::string& raw) {
  // The head keeps the CRLF of its last header line (end + 2), so a search for "Name: value\r\n"
  // also matches the last header. The body starts after the four-byte blank line. Example:
  // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxy" gives a head ending in "A: b\r\n" and the body "xy".
  auto end = raw.find("\r\n\r\n");
  // With no blank line at all, the whole text counts as head and the body is empty.
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

// Trailing or doubled slashes, a different letter case, unresolved dot segments and known paths
// under the wrong method all miss the table. Content-Length 15 is the byte length of "Route not
// found".
TEST_F(Routing, PathsAndMethodsOutsideTheTableGetRouteNotFound) {
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {
      {"GET", "/api/files/"}, {"GET", "/api/upload"}, {"DELETE", "/api/delete"},
      {"POST", "/api/files"}, {"GET", "/api"},        {"GET", "/API/files"},
      {"PUT", "/"},           {"GET", "//"},          {"GET", "/api/files/../files"},
      {"OPTIONS", "/ws"},     {"POST", "/ws"},        {"GET", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto reply = request(c.method, c.target);
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.body, "Route not found");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("Content-Length"), "15");
  }
}

TEST_F(Routing, MethodIsUpperCasedAndQueryIsIgnored) {
  // A lower-case method is still routed, and the query string does not change the route; "[]" is
  // the listing of the empty share.
  auto raw = rawExchange(
      port, "get /api/files?a=1&b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // rfind with position 0 only tests whether the text starts with the status line.
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_EQ(splitRaw(raw).second, "[]");
}

TEST_F(Routing, KeepAliveServesRequestsOneAfterAnother) {
  // Three pipelined requests on one connection; only the last asks to close, which ends
  // rawExchange's read.
  auto raw = rawExchange(port,
                         "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                         "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                         "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::regex status("HTTP/1\\.1 (\\d{3}) ");
  std::vector<std::string> statuses;
  // Each status line is collected in reply order; neither "[]" nor "Route not found" contains
  // anything the pattern could match.
  for (std::sregex_iterator it(raw.begin(), raw.end(), status), end; it != end; ++it) {
    statuses.push_back((*it)[1]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "404", "200"})) << raw;
  // Because the HEAD reply is last, a trailing blank line shows that no body was sent after its
  // headers.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << "a HEAD reply must end with its headers";
}

TEST_F(Routing, HeadKeepsStatusAndHeadersWithAnEmptyBody) {
  writeFile(root() / "a.txt", "hello");
  for (const char* target : {"/", "/api/files", "/api/download?path=a.txt",
                             "/api/download?path=missing", "/api/download", "/ws", "/nope"}) {
    SCOPED_TRACE(target);
    // The parsed GET is the reference for the status and headers that HEAD must repeat.
    auto get = httpGet(port, target);
    auto raw = rawExchange(port, std::string("HEAD ") + target +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto [head, body] = splitRaw(raw);
    EXPECT_EQ(body, "") << "nothing may follow the headers of a HEAD reply";
    EXPECT_EQ(get.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_NE(head.find(" " + std::to_string(get.status) + " "), std::string::npos) << head;
    // The length that GET sent: a file's, a page's, a refusal's, never 0 for a body.
    ASSERT_TRUE(get.header("Content-Length"));
    // A non-zero length shows that HEAD repeats the length of the GET body rather than the 0 of
    // its own empty body.
    EXPECT_NE(get.header("Content-Length"), "0");
    EXPECT_NE(head.find("Content-Length: " + *get.header("Content-Length") + "\r\n"),
              std::string::npos)
        << head;
    // A chunked HEAD reply would announce a body that never follows.
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    for (const auto& [name, value] : get.headers) {
      // Date is skipped because the two replies may be sent in different seconds.
      if (name == "Date") continue;
      EXPECT_NE(head.find(name + ": " + value + "\r\n"), std::string::npos) << name;
    }
  }
}

TEST_F(Routing, EveryReplyCarriesTheCommonHeaders) {
  writeFile(root() / "a.txt", "hello");
  // The IMF-fixdate form of HTTP dates, always in GMT.
  std::regex date(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  for (const char* target : {"/", "/api/files", "/api/download?path=a.txt", "/api/download",
                             "/api/download?path=..", "/ws", "/nope"}) {
    SCOPED_TRACE(target);
    auto reply = get(target);
    ASSERT_TRUE(reply.header("Date"));
    EXPECT_TRUE(std::regex_match(*reply.header("Date"), date)) << *reply.header("Date");
    // Only presence and a non-empty value are required; the value itself is not fixed.
    EXPECT_FALSE(reply.header("X-Powered-By").value_or("").empty());
    EXPECT_EQ(reply.header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("X-XSS-Protection"), "1; mode=block");
  }
}

TEST_F(Routing, UnreadableRequestGetsBadRequestAndTheServerGoesOn) {
  // Each request breaks parsing differently: no target, no version, an extra token, an unknown
  // version, a method made of control bytes, and a header line without a colon.
  for (const char* raw :
       {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET /a b HTTP/1.1\r\n\r\n", "GET / HTTP/9.x\r\n\r\n",
        "\x01\x02 / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nno colon here\r\n\r\n"}) {
    SCOPED_TRACE(raw);
    auto [head, body] = splitRaw(rawExchange(port, raw));
    // Unlike the 404 above, this Content-Type carries no charset.
    EXPECT_EQ(head.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: text/plain\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos) << head;
    EXPECT_EQ(body, "Bad Request");
  }
  // The server still answers a well-formed request after all the bad ones.
  EXPECT_EQ(get("/api/files").status, 200u);
}

TEST_F(Routing, InterfacePageIsTheAssetAsHtml) {
  // The expected page is read straight from the asset under the server's asset root; the assertion
  // keeps an empty asset from matching an empty reply.
  auto expected = readFile(server->assetRoot() / "assets" / "interface.html");
  ASSERT_FALSE(expected.empty());
  // A query after "/" still serves the page.
  for (const char* target : {"/", "/?x=1"}) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(reply.body, expected);
  }
}

// The charset parameter appears only when the listing text holds non-ASCII bytes.
TEST_F(Routing, JsonCharsetFollowsTheText) {
  writeFile(root() / "plain.txt", "x");
  auto ascii = get("/api/files");
  EXPECT_EQ(ascii.header("Content-Type"), "application/json");
  EXPECT_EQ(ascii.header("Content-Length"), std::to_string(ascii.body.size()));

  writeFile(root() / paths::fromUtf8("été.txt"), "x");
  server->broadcastRefresh();  // the change on the disk, told at once
  auto accented = get("/api/files");
  EXPECT_EQ(accented.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(accented.body.find("\"été.txt\""), std::string::npos) << accented.body;
}

TEST_F(Routing, OneLogLinePerRequestInTheLogFormat) {
  ::testing::internal::CaptureStdout();
  get("/api/files?x=1&y=%20");
  get("/nope");
  // A lower-case method shows up upper-cased in the log.
  request("delete", "/api/delete");
  WsClient channel(port);  // handed over to the live-update channel: no line
  get("/ws");              // refused: logged
  auto log = ::testing::internal::GetCapturedStdout();

  // Groups: a timestamp with 3 or 6 fraction digits, a 15-character field, the method padded to 7
  // characters, the status in brackets, and the target as sent.
  std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:\d{3})?) (.{15}) (.{7}) \[(\d{3})\] (.*))");
  std::vector<std::string> methods, statuses, targets;
  std::istringstream lines(log);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << "not a log line: " << text;
    // The 15-character field is H:MM:SS with six fraction digits, padded on the left with spaces.
    EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(R"( *\d+:\d\d:\d\d\.\d{6})"))) << text;
    methods.push_back(m[3]);
    statuses.push_back(m[4]);
    targets.push_back(m[5]);
  }
  // Only four lines: the WebSocket upgrade above is absent, while the refused plain GET on /ws is
  // logged with 404.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET    ", "GET    ", "DELETE ", "GET    "}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "404", "404", "404"}));
  // Targets keep their query and their percent escapes undecoded.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/api/files?x=1&y=%20", "/nope", "/api/delete", "/ws"}));
}

}  // namespace
}  // namespace pelmar::testing
