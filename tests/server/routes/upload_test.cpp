/*
 * Checks POST /api/upload. In a multipart body, a "paths" part names where the next "files" part
 * lands. The tests cover refusals and failures that must keep earlier files and leave the outside
 * folder alone, parameter parsing in Content-Type and part headers, and bodies sent slowly, cut
 * short, reset, pipelined, in parallel or large. Bodies are built by hand with pathPart, filePart
 * and closing, all using boundary "b" by default. They are sent by curl, by the fixture's rawPost
 * and rawExchange, or through Connection, a hand-written loopback socket for bodies sent in pieces
 * or dropped midway. Upload puts a secret folder beside the share and, where links can be made, an
 * "escape" link into it; clearShare keeps that link from case to case. The fixture's changes
 * counter is checked against the number of uploads that succeeded.
 */
#include "server/routes/change_routes.h"

#include "support/change_clients.h"
#include "support/platform_skips.h"
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// The body of every successful upload reply.
constexpr std::string_view kOk = R"({"status":"ok"})";
// The same refusal text that downloads use.
constexpr std::string_view kForbidden = "Accès interdit ou fichier absent";

// A fixed seed makes each content reproducible; each byte is the low byte of one draw.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The default boundary "b" matches the boundary=b that requestHead announces.
std::string pathPart(std::string_view path, std::string_view boundary = "b") {
  return "--" + std::string(boundary) +
         "\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n" + std::string(path) + "\r\n";
}

// The content is inserted as it is, so binary bytes pass; the trailing CRLF comes before the next
// delimiter.
std::string filePart(std::string_view name, std::string_view content,
                     std::string_view boundary = "b") {
  return "--" + std::string(boundary) +
         "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + std::string(name) +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(content) + "\r\n";
}

// The closing delimiter, "--b--" by default.
std::string closing(std::string_view boundary = "b") {
  return "--" + std::string(boundary) + "--\r\n";
}

// The length is passed in separately, so a test can announce more bytes than it sends. With
// lastRequest false, Connection: close is left out so that a second request can follow on the same
// connection.
std::string requestHead(int port, std::uint64_t contentLength, bool lastRequest = true) {
  return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: multipart/form-data; boundary=b" +
         "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n" +
         (lastRequest ? "Connection: close\r\n" : "") + "\r\n";
}

// A loopback connection written by hand, for bodies sent slowly, cut short or left unsent.
#ifdef _WIN32
class Connection {
 public:
  // `patience`: how long a read waits for the server.
  explicit Connection(int port, int patience = 60) : _socket(_io) {
    namespace net = boost::asio;
    // No delay: small writes, down to a single byte, go out as sent instead of being merged.
    _socket.connect({net::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    _socket.set_option(net::ip::tcp::no_delay(true));
    // Milliseconds on Windows.
    _socket.set_option(
        net::detail::socket_option::integer<SOL_SOCKET, SO_RCVTIMEO>(patience * 1000));
    // The send timeout is fixed at 60 s whatever `patience` is.
    _socket.set_option(net::detail::socket_option::integer<SOL_SOCKET, SO_SNDTIMEO>(60000));
  }
  ~Connection() { close(); }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(_socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) throw std::runtime_error("send failed");
  }

  std::string readToEnd() {
    std::string received;
    char block[4096];
    boost::system::error_code ec;
    while (true) {
      const std::size_t n = _socket.read_some(boost::asio::buffer(block), ec);
      // An error, including a read timeout, ends the read just like a close does, and returns what
      // has arrived so far.
      if (ec || n == 0) return received;
      received.append(block, n);
    }
  }

  void reset() {
    boost::system::error_code ec;
    // Lingering with a zero timeout makes close send a reset.
    _socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    close();
  }

  void close() {
    boost::system::error_code ec;
    _socket.close(ec);
  }

 private:
  boost::asio::io_context _io;
  boost::asio::ip::tcp::socket _socket;
};
#else
class Connection {
 public:
  // `patience`: how long a read waits for the server, in seconds.
  explicit Connection(int port, int patience = 60) {
    // SOCK_CLOEXEC keeps the socket from being inherited by processes this test starts.
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // _fd is checked first, so connect is not called on a failed socket.
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
      throw std::runtime_error("cannot connect");
    }
    const int on = 1;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval limit{60, 0};
    // The read timeout is `patience` seconds; sends wait at most 60 s.
    const timeval readLimit{patience, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &readLimit, sizeof readLimit);
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~Connection() { close(); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Any failure,
      // including a send timeout, throws.
      const ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      // send may take only part of the buffer, so the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything the server sends until it closes the connection.
  std::string readToEnd() {
    std::string received;
    char block[4096];
    while (true) {
      const ssize_t n = ::recv(_fd, block, sizeof block, 0);
      // 0 means the server closed; -1 means an error or the read timeout.
      if (n <= 0) return received;
      received.append(block, static_cast<std::size_t>(n));
    }
  }

  // Drops the connection at once, with a reset instead of an orderly end.
  void reset() {
    // On with a zero timeout: close discards unsent data and sends a reset.
    const linger abort{1, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }

  void close() {
    // Setting -1 makes a second close do nothing, so the destructor can run after an explicit
    // close or reset.
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  int _fd = -1;
};
#endif

class Upload : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // This content is checked after every refused case.
    writeFile(outside() / "secret/secret.txt", "secret");
    // The link points at the secret folder outside the share, for the cases that try to write
    // through it.
    if (canMakeLinks()) fs::create_directory_symlink(outside() / "secret", root() / "escape");
  }

  // Sources live outside the share, so they never count among the share's files.
  fs::path source(const std::string& name, std::string_view content) {
    const fs::path file = outside() / "sources" / name;
    writeFile(file, content);
    return file;
  }

  void clearShare() {
    for (const auto& entry : fs::directory_iterator(root())) {
      // Everything but the escape link goes, so each case starts empty but can still reach the
      // link.
      if (entry.path().filename() != "escape") fs::remove_all(entry.path());
    }
  }

  void expectOutsideUntouched() {
    // The secret folder must still hold exactly its one file.
    EXPECT_EQ(filesBelow(outside() / "secret"), (Files{{"secret.txt", "secret"}}));
  }
};

TEST_F(Upload, CurlFormsLandWhereTheirPathPartsSay) {
  PELMAR_SKIP_ON_WINDOWS(kNoCurlUnderWine);
  const std::string photo = randomBytes(300000, 1);
  const std::string a = "files=@" + source("a.jpg", photo).string();
  const std::string b = "files=@" + source("b.txt", "bee").string();
  const std::string first = "files=@" + source("first.txt", "first").string();
  const std::string second = "files=@" + source("second.txt", "second").string();
  // ";filename=" overrides the name curl sends, here with a non-ASCII name.
  const std::string accented = "files=@" + source("x", "accents").string() + ";filename=été.txt";
  // "<" sends the file's content as a plain field with no filename; it is stored as
  // "uploaded_file".
  const std::string unnamed = "files=<" + source("unnamed", "no name").string();
  struct Case {
    const char* name;
    Files before;
    std::vector<std::string> form;
    Files after;
  } cases[] = {
      {"several files into different folders",
       {},
       {"-F", "paths=photos/2024/IMG1.jpg", "-F", a, "-F", "paths=docs/b.txt", "-F", b},
       {{"docs/b.txt", "bee"}, {"photos/2024/IMG1.jpg", photo}}},
      {"one path part, then two file parts: the second replaces the first",
       {},
       {"-F", "paths=docs/same.txt", "-F", first, "-F", second},
       {{"docs/same.txt", "second"}}},
      {"no path part: the root, under the file's own name",
       {},
       {"-F", b, "-F", accented},
       {{"b.txt", "bee"}, {"été.txt", "accents"}}},
      {"an empty path part counts as none", {}, {"-F", "paths=", "-F", b}, {{"b.txt", "bee"}}},
      {"a file without a name", {}, {"-F", unnamed}, {{"uploaded_file", "no name"}}},
      {"other parts are ignored",
       {},
       {"-F", "other=value", "-F", "paths=kept/b.txt", "-F", "note=x", "-F", b},
       {{"kept/b.txt", "bee"}}},
      {"an existing file is replaced",
       {{"docs/b.txt", "old"}},
       {"-F", "paths=docs/b.txt", "-F", b},
       {{"docs/b.txt", "bee"}}},
  };
  // One successful request adds one change, however many files it stores.
  int expectedChanges = 0;
  for (const auto& c : cases) {
    if (!canMakeLinks() && std::string_view(c.name).find("link") != std::string_view::npos) {
      continue;
    }
    SCOPED_TRACE(c.name);
    clearShare();
    for (const auto& [path, content] : c.before) writeFile(root() / path, content);
    const CurlReply reply = curlPost(port, "/api/upload", c.form);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, kOk);
    // The share must match exactly, so any extra or missing file fails the case.
    EXPECT_TRUE(filesBelow(root()) == c.after);
    // No temporary file from the writes may stay behind.
    EXPECT_TRUE(uploadLeftovers(root()).empty());
    EXPECT_EQ(*changes, ++expectedChanges);
  }
}

TEST_F(Upload, RefusalsAndFailuresKeepCompletedFilesAndBroadcastNothing) {
  WsClient ws(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  const std::string ok = filePart("done.txt", "done");
  struct Case {
    const char* name;
    std::optional<std::string> contentType;
    std::string body;
    unsigned status;
    std::string_view text;
    Files after;
  } cases[] = {
      {"no content type", std::nullopt, ok + closing(), 400, "Boundary manquant", {}},
      {"a target outside the share",
       "multipart/form-data; boundary=b",
       ok + pathPart("../secret/evil.txt") + filePart("x", "evil") + closing(),
       403,
       kForbidden,
       {{"done.txt", "done"}}},
      {"a target through a link that leads out",
       "multipart/form-data; boundary=b",
       pathPart("escape/evil.txt") + filePart("x", "evil") + closing(),
       403,
       kForbidden,
       {}},
      {"a file name that climbs out",
       "multipart/form-data; boundary=b",
       filePart("../evil.txt", "evil") + closing(),
       403,
       kForbidden,
       {}},
      {"a body that does not follow its boundary",
       "multipart/form-data; boundary=other",
       ok + closing(),
       500,
       "Internal Server Error",
       {}},
      {"no closing boundary",
       "multipart/form-data; boundary=b",
       ok + filePart("cut.txt", "cut short").substr(0, 80),
       500,
       "Internal Server Error",
       {{"done.txt", "done"}}},
      {"a path part that is not UTF-8",
       "multipart/form-data; boundary=b",
       ok + pathPart("caf\xE9.txt") + filePart("x", "x") + closing(),
       500,
       "Internal Server Error",
       {{"done.txt", "done"}}},
      {"a part header that is not UTF-8",
       "multipart/form-data; boundary=b",
       filePart("caf\xE9.txt", "x") + closing(),
       500,
       "Internal Server Error",
       {}},
      {"a content type without a boundary",
       "multipart/form-data; charset=utf-8",
       ok + closing(),
       400,
       "Boundary manquant",
       {}},
      {"a folder where the file should go",
       "multipart/form-data; boundary=b",
       pathPart("folder") + filePart("x", "x") + closing(),
       500,
       "Internal Server Error",
       {{"folder/inside.txt", "inside"}}},
  };
  for (const auto& c : cases) {
    if (!canMakeLinks() && std::string_view(c.name).find("link") != std::string_view::npos) {
      continue;
    }
    SCOPED_TRACE(c.name);
    clearShare();
    // Recreated each case so the folder case has a folder to hit; it is added to the expected
    // files below, except in the folder case, where c.after already lists it.
    writeFile(root() / "folder/inside.txt", "inside");
    HeaderList headers;
    if (c.contentType) headers.emplace_back("Content-Type", *c.contentType);
    const HttpReply reply = rawPost(port, "/api/upload", c.body, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.text);
    Files after = c.after;
    if (std::string_view(c.name) != "a folder where the file should go") {
      after.emplace_back("folder/inside.txt", "inside");
    }
    // Sorted so it can be compared with filesBelow's listing, as c.after is written in that order.
    std::sort(after.begin(), after.end());
    EXPECT_TRUE(filesBelow(root()) == after);
    EXPECT_TRUE(uploadLeftovers(root()).empty());
    expectOutsideUntouched();
  }
  // No change is counted for any of these cases, and nothing reaches the WebSocket client within
  // 300 ms.
  EXPECT_EQ(*changes, 0);
  EXPECT_TRUE(ws.silentFor(std::chrono::milliseconds(300)));
}

TEST_F(Upload, BoundaryAndPartHeadersAreReadAsParameters) {
  const auto part = [](std::string_view disposition, std::string_view content,
                       std::string_view boundary = "b") {
    return "--" + std::string(boundary) + "\r\nContent-Disposition: " + std::string(disposition) +
           "\r\n\r\n" + std::string(content) + "\r\n";
  };
  const std::string plainType = "multipart/form-data; boundary=b";
  // The explicit length keeps the NUL and the 0xFF byte; constructing from the literal alone would
  // stop at the NUL.
  const std::string binary("binary\0\xFF", 8);
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    Files after;
  } cases[] = {
      {"a quoted boundary",
       "multipart/form-data; boundary=\"q r\"",
       filePart("f.txt", "f", "q r") + closing("q r"),
       {{"f.txt", "f"}}},
      {"a boundary followed by a parameter",
       "multipart/form-data; boundary=x; charset=utf-8",
       filePart("f.txt", "f", "x") + closing("x"),
       {{"f.txt", "f"}}},
      {"an upper-case parameter name",
       "Multipart/Form-Data; BOUNDARY=x",
       filePart("f.txt", "f", "x") + closing("x"),
       {{"f.txt", "f"}}},
      {"a file named paths beside another file",
       plainType,
       pathPart("docs/paths") + filePart("paths", binary) + pathPart("docs/b.txt") +
           filePart("b.txt", "bee") + closing(),
       {{"docs/b.txt", "bee"}, {"docs/paths", binary}}},
      {"a file named paths without a path part",
       plainType,
       filePart("paths", "p") + filePart("files", "f") + closing(),
       {{"files", "f"}, {"paths", "p"}}},
      {"unquoted names",
       plainType,
       part("form-data; name=paths", "in/a.txt") + part("form-data; name=files; filename=x", "a") +
           closing(),
       {{"in/a.txt", "a"}}},
      {"upper-case parameter names, name after filename",
       plainType,
       part(R"(form-data; FILENAME="up.txt"; Name="files")", "u") + closing(),
       {{"up.txt", "u"}}},
      {"filename* wins over filename",
       plainType,
       part(R"(form-data; name="files"; filename="ete.txt"; filename*=UTF-8''%C3%A9t%C3%A9.txt)",
            "e") +
           closing(),
       {{"été.txt", "e"}}},
      {"escaped quotes in a file name",
       plainType,
       part(R"(form-data; name="files"; filename="say \"hi\".txt")", "h") + closing(),
       {{"say \"hi\".txt", "h"}}},
      {"a name that only contains files",
       plainType,
       part(R"(form-data; name="myfiles"; filename="no.txt")", "n") +
           part(R"(form-data; name="files[]"; filename="no.txt")", "n") + closing(),
       {}},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Windows file names cannot hold quotes.
    if (std::string_view(c.name).find("quotes") != std::string_view::npos) continue;
#endif
    SCOPED_TRACE(c.name);
    clearShare();
    const HttpReply reply = rawPost(port, "/api/upload", c.body, {{"Content-Type", c.contentType}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_TRUE(filesBelow(root()) == c.after);
  }
}

TEST_F(Upload, ARefusedTargetIsAnsweredWithoutWaitingForTheRestOfTheBody) {
  // A 1 MiB file part in random bytes.
  const std::string file = filePart("x", randomBytes(1 << 20, 4));
  // Half the file, or only its part's head: the server reads on while it stores a piece, and
  // the refusal must not wait for the read of bytes that never come.
  for (const std::size_t sent : {file.size() / 2, file.find("\r\n\r\n") + 4}) {
    // Far less than the server's 60 s wait for a body that stalls.
    Connection connection(port, 15);
    // The path part is refused before any of the file content can be stored.
    const std::string start = pathPart("../evil.txt") + file.substr(0, sent);
    // Announces a gigabyte that never comes: the reply can only be the refusal of the start.
    connection.send(requestHead(port, 1ull << 30) + start);
    const std::string raw = connection.readToEnd();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 403 ")) << sent << raw;
    EXPECT_TRUE(raw.ends_with(kForbidden)) << sent << raw;
  }
  // The refused target must not have been created outside the share.
  EXPECT_FALSE(fs::exists(outside() / "evil.txt"));
  EXPECT_EQ(*changes, 0);
}

TEST_F(Upload, AClientGoneHalfWayThroughAReplacementKeepsTheOldFileWhole) {
  // The old 1 MiB file that the interrupted upload tries to replace.
  const std::string old = randomBytes(1 << 20, 2);
  for (const bool abrupt : {false, true}) {
    SCOPED_TRACE(abrupt ? "connection reset" : "connection closed");
    clearShare();
    writeFile(root() / "videos/clip.mp4", old);
    Connection connection(port);
    // done.txt completes first; then 2 MiB of a 3 MiB replacement are sent, with 100 MiB
    // announced, so the server is still waiting for the rest.
    const std::string start = filePart("done.txt", "done") + pathPart("videos/clip.mp4") +
                              filePart("clip.mp4", randomBytes(3 << 20, 3)).substr(0, 2 << 20);
    connection.send(requestHead(port, 100 << 20) + start);
    // The part before has been stored: the new version is being written.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root() / "done.txt"); }));
    // Both an orderly close and a reset must leave the same state.
    abrupt ? connection.reset() : connection.close();

    // The server notices the drop on its own schedule, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return uploadLeftovers(root()).empty(); }))
        << "no half file stays behind";
    // The old file stays whole because the new content never overwrites it before it is complete.
    EXPECT_TRUE(readFile(root() / "videos/clip.mp4") == old);
    EXPECT_EQ(readFile(root() / "done.txt"), "done") << "a completed part stays";
  }
  EXPECT_EQ(*changes, 0);
}

TEST_F(Upload, ABodyArrivingInTinyPiecesIsStoredTheSame) {
  // Every byte in its own segment, so that delimiters and headers straddle the reads.
  const std::string tricky = "\r\n--a\r\n-\r--x--b--\r\n--";
  const std::string body = pathPart("d/x.bin") + filePart("x", tricky) + pathPart("y.txt") +
                           filePart("y", "why") + closing();
  Connection connection(port);
  connection.send(requestHead(port, body.size()));
  // One byte per send; with no delay set, each byte tends to travel in its own segment.
  for (const char c : body) connection.send(std::string_view(&c, 1));
  const std::string raw = connection.readToEnd();
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw;
  EXPECT_EQ(filesBelow(root()), (Files{{"d/x.bin", tricky}, {"y.txt", "why"}}));
}

TEST_F(Upload, TheConnectionServesTheNextRequestAfterAnUpload) {
  // A long epilogue is still being read, some of it already held, when the closing boundary
  // is stored.
  const std::string content = randomBytes(3 << 20, 5);
  // A small file with a short epilogue, then a 3 MiB file with a 4 MiB random epilogue. The
  // epilogue counts in Content-Length, so the server must read past it before the next request.
  const std::pair<std::string, std::string> cases[] = {
      {"a", "epilogue, ignored\r\n"},
      {content, randomBytes(4 << 20, 6)},
  };
  for (const auto& [file, epilogue] : cases) {
    SCOPED_TRACE(epilogue.size());
    clearShare();
    const std::string body = filePart("a.txt", file) + closing() + epilogue;
    const std::string raw = rawExchange(
        port, requestHead(port, body.size(), false) + body +
                  "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Searching from 1 skips the first status line and finds the reply to the pipelined GET.
    const std::size_t second = raw.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << raw.substr(0, 200);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw.substr(0, 200);
    EXPECT_TRUE(raw.substr(second).starts_with("HTTP/1.1 200 ")) << raw.substr(second, 200);
    // The listing sent in reply to that GET already shows the stored file.
    EXPECT_NE(raw.find("\"name\":\"a.txt\"", second), std::string::npos) << raw.substr(second);
    EXPECT_TRUE(readFile(root() / "a.txt") == file);
  }
}

TEST_F(Upload, ConcurrentUploadsOfDifferentFilesAllLandWhole) {
  PELMAR_SKIP_ON_WINDOWS(kNoCurlUnderWine);
  // 12 uploads into three folders (c0, c1, c2), so several writes go into one folder at once.
  constexpr int kUploads = 12;
  std::vector<std::string> contents;
  std::vector<fs::path> sources;
  for (int i = 0; i < kUploads; ++i) {
    // Each size is 2 MiB plus i times 4099 bytes, so all sizes differ, and each seed differs too.
    contents.push_back(randomBytes((2 << 20) + static_cast<std::size_t>(i) * 4099, 10 + i));
    sources.push_back(source("f" + std::to_string(i), contents.back()));
  }
  std::vector<CurlReply> replies(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = curlPost(port, "/api/upload",
                            {"-H", "Expect:", "-F",
                             "paths=c" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                             "-F", "files=@" + sources[i].string()});
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kUploads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].status, 200u) << replies[i].body;
    const fs::path landed =
        root() / ("c" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".bin");
    EXPECT_TRUE(readFile(landed) == contents[i]);
  }
  EXPECT_TRUE(uploadLeftovers(root()).empty());
  // Each upload counts one change.
  EXPECT_EQ(*changes, kUploads);
}

TEST_F(Upload, ALargeFileStreamsThroughWhole) {
  PELMAR_SKIP_ON_WINDOWS(kNoCurlUnderWine);
  const fs::path big = outside() / "sources/big.bin";
  // A 64 MiB source; its size and hash are compared with the stored copy.
  writeMarkedSparseFile(big, 64ull << 20);
  const CurlReply reply =
      curlPost(port, "/api/upload",
               {"-H", "Expect:", "-F", "paths=big/big.bin", "-F", "files=@" + big.string()});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(fs::file_size(root() / "big/big.bin"), 64ull << 20);
  EXPECT_EQ(hashFile(root() / "big/big.bin"), hashFile(big));
}

}  // namespace
}  // namespace pelmar::testing
