/*
 * Tests what /api/files and / send: when gzip is chosen from Accept-Encoding, entity tags and 304
 * replies, HEAD lengths, how soon an outside change is listed, odd names and very long paths, and
 * clients that never read. Local helpers decode gzip with libdeflate or zlib, whichever the build
 * has, send a GET or HEAD with extra headers, and take the path of each row from the JSON listing
 * array. Compressed replies are checked by decoding them back to the plain body.
 */
#include "server/send/content_coding.h"
#include "support/change_clients.h"
#include "support/platform_skips.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#if defined(PELMAR_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#elif defined(PELMAR_HAVE_ZLIB)
#include <zlib.h>
#endif

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

// The body of a gzip member, decoded by the library itself rather than by the server's code.
std::optional<std::string> gunzip(const std::string& data) {
#if defined(PELMAR_HAVE_LIBDEFLATE)
  // The output room is 64 times the input plus 1024 bytes; a body that inflates further than that
  // fails to decode and gives nullopt.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(data.size() * 64 + 1024, '\0');
  std::size_t size = 0;
  const auto result =
      libdeflate_gzip_decompress(d, data.data(), data.size(), out.data(), out.size(), &size);
  libdeflate_free_decompressor(d);
  if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
  out.resize(size);
  return out;
#elif defined(PELMAR_HAVE_ZLIB)
  z_stream stream{};
  // 15 + 16 asks zlib for a 32 KB window and a gzip header and trailer, so a raw deflate or
  // zlib-wrapped stream is refused.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string out(data.size() * 64 + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single call with Z_FINISH must reach the stream end; stopping short, for example when the
  // output room runs out, gives nullopt.
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
#else
  (void)data;
  // With neither library every gzip comparison fails, since a plain body never equals nullopt.
  return std::nullopt;
#endif
}

// The parent folders are made first, so a name can sit in folders that do not yet exist.
void writeFile(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

HttpReply getWith(int port, std::string_view target, HeaderList headers,
                  std::string method = "GET") {
  RequestOptions options;
  options.method = std::move(method);
  options.headers = std::move(headers);
  return httpRequest(port, target, options);
}

// Expects a JSON array of objects with a string path; anything else throws from boost::json.
std::vector<std::string> listedPaths(const std::string& json) {
  std::vector<std::string> paths;
  const boost::json::value listing = boost::json::parse(json);
  for (const auto& entry : listing.as_array()) paths.emplace_back(entry.at("path").as_string());
  return paths;
}

// gzip, x-gzip and * count in any letter case unless their q is zero; a gzip entry with its own
// weight overrides *, and a malformed or out-of-range q refuses. For example, "gzip;Q=0.001" is
// the smallest positive weight and accepts.
TEST(AcceptEncoding, GzipOnlyWhenItsWeightIsAboveZero) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"x-gzip", true},
      {"GZip", true},
      {"deflate, br", false},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;Q=0.001", true},
      {" gzip ; q=1 , identity", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named outright, it outweighs "*"
      {"identity;q=1, *;q=0", false},
      {"gzip;q=1.5", false},  // not a q-value
      {"gzip;q=abc", false},
      {"gzip;q=", false},
      {"gzipper", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::acceptsGzip(c.header), c.gzip) << '"' << c.header << '"';
  }
}

class ListingRoute : public ServerTest {};

// 300 folders holding the same file name make a repetitive listing, which gzip must shrink to less
// than a quarter.
TEST_F(ListingRoute, GzipIsTheSameListingAndBothFormsSayTheyVary) {
  for (int i = 0; i < 300; ++i) writeFile(root() / ("dossier " + std::to_string(i)) / "été.txt");
  const HttpReply plain = get("/api/files");
  ASSERT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("Content-Type"), "application/json; charset=utf-8");

  const HttpReply packed = getWith(port, "/api/files", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_EQ(packed.status, 200u);
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed.header("Content-Type"), plain.header("Content-Type"));
  EXPECT_EQ(packed.header("Content-Length"), std::to_string(packed.body.size()));
  EXPECT_LT(packed.body.size() * 4, plain.body.size());
  EXPECT_EQ(gunzip(packed.body), plain.body);
  // A different representation carries a different strong tag.
  EXPECT_NE(packed.header("ETag"), plain.header("ETag"));

  // q=0 refuses gzip, so the plain bytes come back.
  const HttpReply refused = getWith(port, "/api/files", {{"Accept-Encoding", "gzip;q=0"}});
  EXPECT_EQ(refused.header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(refused.body, plain.body);
#ifndef _WIN32
  // A real client decodes it to the same bytes.
  const CurlReply curl = curlPost(port, "/api/files", {"--compressed"});
  EXPECT_EQ(curl.status, 200u);
  EXPECT_EQ(curl.body, plain.body);
#endif
}

// / is the interface page; it must also vary on Accept-Encoding and its gzip form must decode to
// the same HTML.
TEST_F(ListingRoute, ThePageIsGzippedForClientsThatAcceptIt) {
  const HttpReply plain = get("/");
  ASSERT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);
  const HttpReply packed = getWith(port, "/", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(packed.status, 200u);
  EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(gunzip(packed.body), plain.body);
}

// Every If-None-Match form that names the tag gives 304: the tag alone, *, a list, a weak W/
// prefix, or odd spacing.
TEST_F(ListingRoute, TheEntityTagRevalidatesTheListing) {
  writeFile(root() / "a.txt");
  const HttpReply first = get("/api/files");
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  // value_or gives an empty tag when the header is missing, which the size check then fails.
  const std::string tag = first.header("ETag").value_or("");
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');

  for (const std::string& condition :
       {tag, std::string("*"), "\"autre\", " + tag, "W/" + tag, "\"autre\" ,\t" + tag + " "}) {
    SCOPED_TRACE(condition);
    const HttpReply again = getWith(port, "/api/files", {{"If-None-Match", condition}});
    EXPECT_EQ(again.status, 304u);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("ETag"), tag);
    EXPECT_EQ(again.header("Cache-Control"), "no-cache");
    EXPECT_EQ(again.header("Vary"), "Accept-Encoding");
  }
  // A list that does not hold the tag gets the full listing.
  EXPECT_EQ(getWith(port, "/api/files", {{"If-None-Match", "\"autre\""}}).status, 200u);
  // The gzip form's tag is revalidated as itself.
  const HttpReply packed = getWith(port, "/api/files", {{"Accept-Encoding", "gzip"}});
  const std::string packedTag = packed.header("ETag").value_or("");
  const HttpReply packedAgain =
      getWith(port, "/api/files", {{"Accept-Encoding", "gzip"}, {"If-None-Match", packedTag}});
  EXPECT_EQ(packedAgain.status, 304u);
  EXPECT_EQ(packedAgain.header("ETag"), packedTag);

  // A change through the server is seen at once, with another tag.
  ASSERT_EQ(postJson(port, "/api/mkdir", R"({"path":"nouveau"})").status, 200u);
  // After mkdir through the server the old tag no longer matches, so the full listing comes back
  // at once.
  const HttpReply changed = getWith(port, "/api/files", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200u);
  EXPECT_NE(changed.header("ETag"), tag);
  EXPECT_EQ(listedPaths(changed.body), (std::vector<std::string>{"nouveau", "a.txt"}));
}

// HEAD answers the headers that GET would, length included, for the encoding it would choose.
TEST_F(ListingRoute, HeadTellsTheLengthOfTheBodyGetWouldSend) {
  for (int i = 0; i < 50; ++i) writeFile(root() / ("f" + std::to_string(i) + ".txt"));
  for (const char* encoding : {"identity", "gzip"}) {
    SCOPED_TRACE(encoding);
    const HttpReply full = getWith(port, "/api/files", {{"Accept-Encoding", encoding}});
    // HEAD is sent raw with Connection: close, so anything after the blank line would be a body.
    const std::string raw = rawExchange(port, std::string("HEAD /api/files HTTP/1.1\r\nHost: "
                                                          "127.0.0.1\r\nAccept-Encoding: ") +
                                                  encoding + "\r\nConnection: close\r\n\r\n");
    const std::size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw;
    EXPECT_EQ(raw.substr(end + 4), "") << "a HEAD reply has no body";
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(full.body.size()) + "\r\n"),
              std::string::npos)
        << raw;
    EXPECT_NE(raw.find("ETag: " + full.header("ETag").value_or("?") + "\r\n"), std::string::npos)
        << raw;
  }
}

// Another program changes the folder without telling the server: the next listings may be
// the one already made, but not for longer than about a second.
TEST_F(ListingRoute, AChangeOnTheDiskIsListedWithinASecondOrSo) {
  // The first listing is made before b.txt exists; b.txt is then written outside the server, which
  // must list it within the 3 s polled here.
  writeFile(root() / "a.txt");
  ASSERT_EQ(listedPaths(get("/api/files").body), (std::vector<std::string>{"a.txt"}));
  writeFile(root() / "b.txt");
  std::vector<std::string> paths;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls every 100 ms and stops as soon as two rows are listed.
  while (std::chrono::steady_clock::now() < until) {
    paths = listedPaths(get("/api/files").body);
    if (paths.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt"}));
}

#ifndef _WIN32
// A folder below the root whose path is longer than the system takes in one call.
void makeDeepFile(const fs::path& root, std::size_t atLeast) {
  // 250-byte segments chained with mkdirat and openat, so no single call sees the whole path. For
  // 4200, 17 segments are made, since each adds 251 bytes and 16 × 251 = 4016 is still under 4200.
  const std::string segment(250, 'p');
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (std::size_t length = 0; length < atLeast; length += segment.size() + 1) {
    ASSERT_EQ(::mkdirat(at, segment.c_str(), 0755), 0);
    const int next = ::openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  const int file = ::openat(at, "fond.txt", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(at);
}
#endif

// Only the last three rows are checked: a.txt, the first raw-byte name, then the deep file, whose
// row must hold the whole long path.
TEST_F(ListingRoute, ADeepTreeAndBadNamesLeaveTheRestListed) {
#ifdef _WIN32
  GTEST_SKIP() << "the deep tree is made with openat chains and the names are raw bytes";
#else
  writeFile(root() / "a.txt");
  writeFile(root() / "bad\xEF\xBF\xBD.txt", "vrai");
  writeFile(root() / "bad\xFF.txt", "faux");
  writeFile(root() / ".a.txt.pelmar-upload-0001.part");
  makeDeepFile(root(), 4200);
  server->broadcastRefresh();
  const HttpReply reply = get("/api/files");
  ASSERT_EQ(reply.status, 200u);
  const auto paths = listedPaths(reply.body);
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[paths.size() - 3], "a.txt");
  EXPECT_EQ(paths[paths.size() - 2], "bad\xEF\xBF\xBD.txt");
  // The deep row holds more than 4200 bytes of path and ends with the file's name.
  EXPECT_GT(paths.back().size(), 4200u);
  EXPECT_TRUE(paths.back().ends_with("/fond.txt"));
  // The row that is listed downloads the file it names.
  EXPECT_EQ(get("/api/download?path=" + encodeQueryValue("bad\xEF\xBF\xBD.txt")).body, "vrai");
#endif
}

#ifndef _WIN32
// A connection from `source` that asks for the listing and never reads the reply.
int stuckListing(int port, const char* source) {
  // A 4096-byte receive buffer makes the connection fill quickly, so the server is left holding a
  // listing it cannot send.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  // Binding to a chosen loopback address gives the connection that source address; any failed step
  // returns -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
  const std::string request = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    return -1;
  }
  // The socket is returned without reading anything, and the caller closes it.
  return fd;
}
#endif

// Clients that ask for a large listing and do not read it hold one shared listing, not one
// each, and keep nobody else from being served.
TEST_F(ListingRoute, ClientsThatDoNotReadKeepNobodyElseWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "the stuck clients bind to several loopback addresses";
#else
  // About 1.7 MB of listing: one copy per stuck client would be far past the budget.
  const std::string longName(150, 'n');
  // 4000 names of about 170 bytes each make the listing large; 60 stuck clients from each of two
  // source addresses then ask for it.
  for (int i = 0; i < 4000; ++i) {
    writeFile(root() / ("fichier-" + std::to_string(i) + longName + ".txt"));
  }
  std::vector<int> stuck;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 60; ++i) {
      const int fd = stuckListing(port, source);
      ASSERT_GE(fd, 0) << source;
      stuck.push_back(fd);
    }
  }
  // Gives the stuck requests time to reach the server before the longer wait below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Past the age of the first listing: a new walk, whose content is the same as the one the
  // stuck clients hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // Each of three listings must come back whole, with all 4000 rows, while the 120 stuck clients
  // stay open.
  for (int round = 0; round < 3; ++round) {
    const HttpReply reply = get("/api/files");
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(listedPaths(reply.body).size(), 4000u);
  }
  for (const int fd : stuck) ::close(fd);
#endif
}

}  // namespace
}  // namespace pelmar::testing
