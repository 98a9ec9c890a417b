// The HTTP side of the share as clients and proxies read it: framing, body limits, interim
// replies, lengths, revalidation, charsets, odd queries, and what another site may reach.
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace pelmar::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts every match, overlapping ones included, since each search restarts one byte past the last
// hit: "aaa" holds "aa" twice. The tests use it to count status lines, where a second "HTTP/1."
// means that bytes after a body were answered as a request of their own.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string post(std::string_view route, std::string_view headers, std::string_view body = {}) {
  return "POST " + std::string(route) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "\r\n" + std::string(body);
}

class HttpProtocol : public ServerTest {
 protected:
  // Sends one request on the fixture's port with the given method and header list. The
  // revalidation test uses it to send conditional headers and to repeat each case with HEAD.
  HttpReply withHeaders(std::string_view target, HeaderList headers,
                        std::string_view method = "GET") {
    RequestOptions options;
    options.method = std::string(method);
    options.headers = std::move(headers);
    return httpRequest(port, target, options);
  }
};

// A body framed in a way that a proxy could read otherwise is refused, and what follows it is
// never answered as a request of its own.
TEST_F(HttpProtocol, UnsoundFramingGets400AndTheConnectionsEnd) {
  // A complete GET placed after each body. If the server took these bytes as a second request, a
  // second status line would appear, and the single-reply check in the loop would fail.
  const std::string smuggled = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // This text is 15 bytes, which is 0xf. That is why the chunk size "f" and "Content-Length: 15"
  // frame exactly this object and nothing after it.
  const std::string json = R"({"path":"made"})";
  // In "length beside chunked", Content-Length 5 covers exactly "0\r\n\r\n". A reader that chose
  // the length over the coding would stop right before the smuggled GET.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"broken chunk size",
       post("/api/mkdir", "Transfer-Encoding: chunked\r\n", "zz\r\n" + json + "\r\n0\r\n\r\n")},
      {"chunked then identity", post("/api/mkdir", "Transfer-Encoding: chunked, identity\r\n",
                                     "f\r\n" + json + "\r\n0\r\n\r\n" + smuggled)},
      {"unknown coding", post("/api/mkdir", "Transfer-Encoding: xchunked\r\n", smuggled)},
      {"identity alone", post("/api/mkdir", "Transfer-Encoding: identity\r\n", smuggled)},
      {"chunked twice",
       post("/api/mkdir", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled)},
      {"two fields", post("/api/mkdir", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                          "0\r\n\r\n" + smuggled)},
      {"length beside an unknown coding",
       post("/api/mkdir", "Transfer-Encoding: xchunked\r\nContent-Length: 15\r\n",
            json + smuggled)},
      {"length beside chunked",
       post("/api/mkdir", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
            "0\r\n\r\n" + smuggled)},
      {"a coding in HTTP/1.0",
       "POST /api/mkdir HTTP/1.0\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           smuggled},
      {"broken chunk size in an upload", post("/api/upload",
                                              "Content-Type: multipart/form-data; boundary=b\r\n"
                                              "Transfer-Encoding: chunked\r\n",
                                              "5\r\n--b\r\n\r\nnot-hex\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply must be a lone 400 with no keep-alive, so the connection is not offered for reuse
    // after unsound framing.
    const std::string raw = rawExchange(port, c.bytes, 10s);
    EXPECT_TRUE(std::regex_search(raw, std::regex("^HTTP/1\\.[01] 400 Bad Request\r\n"))) << raw;
    EXPECT_EQ(countOf(raw, "HTTP/1."), 1u) << "one request, one reply: " << raw;
    EXPECT_EQ(raw.find("keep-alive"), std::string::npos) << raw;
  }
  // Several cases carry a well-formed mkdir body. The directory's absence shows the route never
  // ran for any of them.
  EXPECT_FALSE(fs::exists(root() / "made"));
  // Sound chunked framing still works.
  const std::string sound =
      rawExchange(port,
                  post("/api/mkdir", "Transfer-Encoding: chunked\r\nConnection: close\r\n",
                       "f\r\n" + json + "\r\n0\r\n\r\n"),
                  10s);
  // The same body with sound chunked framing is accepted. "Connection: close" lets the exchange
  // end without waiting on an idle connection.
  EXPECT_TRUE(sound.starts_with("HTTP/1.1 200 OK\r\n")) << sound;
  EXPECT_TRUE(fs::is_directory(root() / "made"));
}

TEST_F(HttpProtocol, JsonBodiesAreCappedWithoutBeingRead) {
  const std::string tooLarge = "HTTP/1.1 413 Payload Too Large\r\n";
  // Announced: refused at once, although not a byte of the gigabyte comes.
  const std::string announced =
      rawExchange(port, post("/api/delete", "Content-Length: 1073741824\r\n"), 10s, "\r\n\r\n");
  EXPECT_TRUE(announced.starts_with(tooLarge)) << announced;
  EXPECT_NE(announced.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // Chunked, with no length to go by: refused once the cap is passed.
  const std::string piece(32 * 1024, ' ');
  std::string chunks;
  for (int i = 0; i < 3; ++i) chunks += "8000\r\n" + piece + "\r\n";
  const std::string streamed =
      rawExchange(port, post("/api/rename", "Transfer-Encoding: chunked\r\n", chunks), 10s, "trop");
  EXPECT_TRUE(streamed.starts_with(tooLarge)) << streamed;
  EXPECT_NE(streamed.find("Requête trop volumineuse."), std::string::npos) << streamed;

  // Just under the cap, the route reads it.
  const std::string padded = R"({"path":"  "})" + std::string(60 * 1024, ' ');
  const std::string accepted = rawExchange(
      port,
      post("/api/mkdir",
           "Content-Length: " + std::to_string(padded.size()) + "\r\nConnection: close\r\n",
           padded),
      10s);
  EXPECT_TRUE(accepted.starts_with("HTTP/1.1 400 ")) << accepted;
  EXPECT_NE(accepted.find("Chemin manquant"), std::string::npos) << accepted;
}

// The interim reply comes only when the body will be read; a refusal known before it goes out
// in its place.
TEST_F(HttpProtocol, ExpectContinueIsAnsweredOnlyWhenTheBodyIsWanted) {
  const std::string expect = "Expect: 100-continue\r\n";
  const std::string continued = rawExchange(
      port,
      post("/api/upload",
           expect + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100\r\n"),
      10s, "\r\n\r\n");
  // The exact match shows that the interim line is the whole of what came back before the blank
  // line.
  EXPECT_EQ(continued, "HTTP/1.1 100 Continue\r\n\r\n");
  const std::string json =
      rawExchange(port, post("/api/mkdir", expect + "Content-Length: 15\r\n"), 10s, "\r\n\r\n");
  EXPECT_EQ(json, "HTTP/1.1 100 Continue\r\n\r\n");

  struct Case {
    const char* name;
    std::string headers;
    const char* status;
  } refused[] = {
      {"too large", expect + "Content-Length: 1000000\r\n", "413"},
      {"another site", expect + "Origin: http://elsewhere.example\r\nContent-Length: 15\r\n",
       "403"},
      {"no boundary", expect + "Content-Length: 15\r\n", "400"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // The "no boundary" case goes to the upload route with no multipart Content-Type, so its 400
    // comes from the missing boundary. The other cases go to mkdir: 1000000 bytes is over the cap,
    // and a foreign Origin gets 403.
    const char* route = std::string_view(c.name) == "no boundary" ? "/api/upload" : "/api/mkdir";
    const std::string raw = rawExchange(port, post(route, c.headers), 10s, "\r\n\r\n");
    EXPECT_TRUE(raw.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << raw;
    // The refusal must take the interim reply's place rather than follow it.
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos) << raw;
  }
}

// RFC 9110 §13.1.2, §13.1.3, §13.2.2: the client's copy is confirmed with 304 while it is the
// file's, and never served from a cache without asking.
TEST_F(HttpProtocol, DownloadsAreRevalidated) {
  writeFile(root() / "photo.jpg", "first version");
  const auto first = get("/api/download?path=photo.jpg");
  ASSERT_EQ(first.status, 200u);
  // With "no-cache" a cache may keep a copy but must ask the server before each reuse. The cases
  // below check that the server answers those questions.
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  const std::string tag = *first.header("ETag");
  const std::string date = *first.header("Last-Modified");

  struct Case {
    const char* name;
    HeaderList headers;
    unsigned status;
  } cases[] = {
      {"the exact tag", {{"If-None-Match", tag}}, 304},
      {"the tag, weak", {{"If-None-Match", "W/" + tag}}, 304},
      {"in a list", {{"If-None-Match", R"("a,b", W/"other", )" + tag}}, 304},
      {"any tag", {{"If-None-Match", "*"}}, 304},
      {"another tag", {{"If-None-Match", R"("1-2")"}}, 200},
      {"the date", {{"If-Modified-Since", date}}, 304},
      {"an earlier date", {{"If-Modified-Since", "Thu, 01 Jan 2015 00:00:00 GMT"}}, 200},
      {"a date in the future", {{"If-Modified-Since", "Fri, 01 Jan 9999 00:00:00 GMT"}}, 200},
      {"not a date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"a tag that differs wins over the date",
       {{"If-None-Match", R"("1-2")"}, {"If-Modified-Since", date}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs for GET and HEAD. A 304 carries no body and no Content-Length. The body is
    // compared only for GET, since HEAD replies have none.
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method);
      const auto reply = withHeaders("/api/download?path=photo.jpg", c.headers, method);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.header("ETag"), tag);
      EXPECT_EQ(reply.header("Last-Modified"), date);
      EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
      if (c.status == 304) {
        EXPECT_EQ(reply.body, "");
        EXPECT_FALSE(reply.header("Content-Length"));
      } else if (std::string_view(method) == "GET") {
        EXPECT_EQ(reply.body, "first version");
      }
    }
  }

  // Replaced: the old tag gets the new file.
  writeFile(root() / "photo.jpg", "second, longer version");
  // Rewriting the file with new content must invalidate the stored tag, so the old tag now gets a
  // full 200 with the new bytes.
  const auto replaced = withHeaders("/api/download?path=photo.jpg", {{"If-None-Match", tag}});
  EXPECT_EQ(replaced.status, 200u);
  EXPECT_EQ(replaced.body, "second, longer version");
}

TEST_F(HttpProtocol, AnHttp10ClientNeverGetsATransferCoding) {
  writeFile(root() / "a.bin", std::string(5000, 'x'));
  const std::string request = "GET /api/download?path=a.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  // For HTTP/1.0 the 5000 bytes are sent with a Content-Length and no chunking, and they end the
  // exchange.
  const std::string closed = rawExchange(port, request + "\r\n", 10s);
  EXPECT_TRUE(closed.starts_with("HTTP/1.0 200 OK\r\n")) << closed;
  EXPECT_EQ(closed.find("Transfer-Encoding"), std::string::npos) << closed;
  EXPECT_NE(closed.find("Content-Length: 5000\r\n"), std::string::npos) << closed;
  EXPECT_TRUE(closed.ends_with("\r\n\r\n" + std::string(5000, 'x')));

  // Kept alive on request, since the reply has a length: the second request is answered on the
  // same connection.
  const std::string keep = request + "Connection: keep-alive\r\n\r\n";
  // Both requests go out in one write. The short timeout fits a connection that stays open after
  // the second reply. Two "HTTP/1.0 200" lines prove that the first reply left the connection
  // usable.
  const std::string twice = rawExchange(port, keep + keep, 2s);
  EXPECT_EQ(countOf(twice, "HTTP/1.0 200 OK\r\n"), 2u) << twice.substr(0, 400);
  EXPECT_NE(twice.find("Connection: keep-alive\r\n"), std::string::npos);
}

TEST_F(HttpProtocol, TextDownloadsNameTheirCharsetWhenTheyAreUtf8) {
  // The lead byte of é sits at index 4095 and its continuation byte at 4096. A UTF-8 check must
  // not judge the character by only one of its halves.
  const std::string cut = std::string(4095, 'a') + "\xc3\xa9 end";  // é across the 4 KiB mark
  struct Case {
    const char* name;
    std::string content;
    const char* type;
  } cases[] = {
      {"notes.txt", "café au lait", "text/plain; charset=utf-8"},
      {"legacy.txt", "caf\xe9", "text/plain"},
      {"data.json", R"({"nom":"é"})", "application/json; charset=utf-8"},
      {"table.csv", "a;b\n1;2\n", "text/csv; charset=utf-8"},
      {"long.txt", cut, "text/plain; charset=utf-8"},
      {"truncated.txt", "ends in half a character \xc3", "text/plain"},
      {"empty.txt", "", "text/plain; charset=utf-8"},
      {"photo.jpg", "caf\xc3\xa9", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(root() / c.name, c.content);
    const auto reply = get(std::string("/api/download?path=") + c.name);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_EQ(reply.body, c.content);
  }
}

#ifndef _WIN32
// File times past 2262 (2400, within what ext4 holds) overflow nanoseconds since 1970; the dates
// must not wrap.
TEST_F(HttpProtocol, DatesFarInTheFutureAreWrittenRight) {
  writeFile(root() / "future.txt", "x");
  // 1 March 2400, 09:00 UTC, as whole seconds since 1970.
  const std::chrono::sys_seconds at =
      std::chrono::sys_days{std::chrono::year{2400} / 3 / 1} + std::chrono::hours(9);
  // The first entry, UTIME_OMIT, leaves the access time unchanged. The second sets the
  // modification time to the chosen moment with zero nanoseconds.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(at.time_since_epoch().count()), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "future.txt").c_str(), times, 0), 0);
  const auto reply = get("/api/download?path=future.txt");
  EXPECT_EQ(reply.header("Last-Modified"), "Wed, 01 Mar 2400 09:00:00 GMT");
  const auto listing = get("/api/files");
  // The listing check also accepts 29 February, which exists because 2400 is a leap year.
  EXPECT_TRUE(std::regex_search(listing.body, std::regex(R"("modified":"2400-0(3-01|2-29)T)")))
      << listing.body;
}
#endif

TEST_F(HttpProtocol, QueriesAreReadLenientlyOrRefusedPlainly) {
  writeFile(root() / "[draft] {v2}^.txt", "draft");
  // Brackets, braces and a caret arrive unescaped in the query, and only %20 is decoded. The
  // lenient reading must still find the file.
  const auto raw =
      rawExchange(port,
                  "GET /api/download?path=[draft]%20{v2}^.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Connection: close\r\n\r\n",
                  10s);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\ndraft")) << raw;

  // The escapes tried are: non-hex digits, a "%" at the very end, a single hex digit, and a bad
  // escape after another valid parameter. All four must give the same plain 400.
  for (const char* query : {"path=%ZZ", "path=a%", "path=%4", "inline=true&path=%G0.txt"}) {
    SCOPED_TRACE(query);
    const auto reply = get(std::string("/api/download?") + query);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, "Adresse invalide.");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(HttpProtocol, TheLiveUpdateChannelRefusesOtherSites) {
  // An upgrade request without its closing blank line, which each case appends after its optional
  // Origin. The Host header includes the port, and the Origin is compared against it.
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string origin;
    const char* status;
  } cases[] = {
      {"http://elsewhere.example", "403"},
      {"null", "403"},
      {"https://127.0.0.1:" + std::to_string(port), "403"},
      {"http://127.0.0.1:" + std::to_string(port), "101"},
      {"", "101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string origin = c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n";
    const std::string raw = rawExchange(port, upgrade + origin + "\r\n", 5s, "\r\n\r\n");
    EXPECT_TRUE(raw.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << raw;
  }
  // The accepted upgrades must not stay counted once their exchanges are over.
  EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

// A page shows a refusal's text to its user only when the server marks it as French.
TEST_F(HttpProtocol, TheServersOwnFrenchTextsSayTheirLanguage) {
  const struct {
    const char* target;
    unsigned status;
    std::optional<std::string> language;
  } cases[] = {
      {"/api/download?path=absent.txt", 403, "fr"},
      {"/api/download", 404, "fr"},
      {"/api/download?path=%ZZ", 400, "fr"},
      {"/nowhere", 404, std::nullopt},  // "Route not found"
      {"/api/files", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Language"), c.language);
  }
}

}  // namespace
}  // namespace pelmar::testing
