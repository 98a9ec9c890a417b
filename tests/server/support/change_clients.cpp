/*
 * Test clients that reach a server on the loopback address in several ways. There are JSON posts
 * built on httpRequest, hand-written POSTs sent through rawExchange, curl run as a child process,
 * and a WebSocket read frame by frame without a background reader. Two helpers walk a directory
 * tree: one collects upload temporaries by name, and the other collects every regular file with
 * its content in sorted order. On Windows, small shims map socket closing, error codes and the
 * missing flags onto Winsock. BareWebSocket owns one socket from construction to destruction, and
 * all of its reads go through readExactly, which gives each call one deadline across partial
 * reads.
 */
#include "support/change_clients.h"

#include "support/temp_dir.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
namespace {
// Zero, so the shared socket and send calls below compile on Windows with these flags having no
// effect.
constexpr int MSG_NOSIGNAL = 0;
constexpr int SOCK_CLOEXEC = 0;
int closeSocket(std::intptr_t socket) {
  return ::closesocket(static_cast<SOCKET>(socket));
}
int lastSocketError() {
  return ::WSAGetLastError();
}
// Built once as a function-local static in the BareWebSocket constructor, so Winsock is started
// before the first socket is opened.
struct SocketsReady {
  SocketsReady() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
}  // namespace
#else
// The parent's environment, handed to posix_spawnp so curl sees the same variables as the test.
extern char** environ;
namespace {
int closeSocket(std::intptr_t socket) {
  return ::close(static_cast<int>(socket));
}
int lastSocketError() {
  return errno;
}
}  // namespace
#endif

namespace pelmar::testing {

namespace fs = std::filesystem;

HttpReply postJson(int port, std::string_view route, std::string body, HeaderList headers) {
  RequestOptions options;
  options.method = "POST";
  options.headers = std::move(headers);
  // A Content-Type from the caller takes the place of the default; the name match is exact and
  // case-sensitive.
  if (std::none_of(options.headers.begin(), options.headers.end(),
                   [](const auto& h) { return h.first == "Content-Type"; })) {
    options.headers.emplace_back("Content-Type", "application/json");
  }
  options.body = std::move(body);
  return httpRequest(port, route, options);
}

HttpReply rawPost(int port, std::string_view route, std::string_view body,
                  const HeaderList& headers) {
  // Content-Length comes from body.size(), and Connection: close makes the reply end with the
  // connection.
  std::string request =
      "POST " + std::string(route) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  request += body;
  const std::string raw = rawExchange(port, request);
  HttpReply reply;
  // The status is parsed only from a reply starting with "HTTP/1.1 "; atoi reads the digits at
  // offset 9, e.g. "HTTP/1.1 413 Payload Too Large" gives 413, and any other reply leaves the
  // status untouched.
  if (raw.starts_with("HTTP/1.1 "))
    reply.status = static_cast<unsigned>(std::atoi(raw.c_str() + 9));
  // The body is everything after the first blank line, with no decoding; a reply without a blank
  // line gets no body.
  const std::size_t end = raw.find("\r\n\r\n");
  if (end != std::string::npos) reply.body = raw.substr(end + 4);
  return reply;
}

#ifdef _WIN32
CurlReply curlPost(int, std::string_view, const std::vector<std::string>&) {
  throw std::runtime_error("curl cannot be started from inside wine");
}
#else
CurlReply curlPost(int port, std::string_view route, const std::vector<std::string>& arguments) {
  // -sS hides the progress meter but keeps error messages on stderr, which is not captured;
  // --max-time bounds the whole transfer at 120 seconds.
  std::vector<std::string> words = {"curl", "-sS", "--max-time", "120"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // -w appends a newline and the HTTP code after the body, which the parsing at the end splits off
  // at the last newline.
  words.insert(words.end(), {"-w", "\n%{http_code}",
                             "http://127.0.0.1:" + std::to_string(port) + std::string(route)});
  std::vector<char*> argv;
  // argv points into the strings of words, which stay alive until after the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its stdout into the pipe and drops the read end. The parent closes its write
  // end right after spawning so that read() sees end-of-file once curl exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::system_error(spawned, std::generic_category(), "curl");
  }
  std::string output;
  char block[4096];
  // Reads until end-of-file or an error, retrying on EINTR, so the whole output is collected
  // before the child is reaped.
  for (;;) {
    const ssize_t n = ::read(out[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(block, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // Reaps the child, retrying on EINTR; the exit status is not inspected, and a transfer with no
  // reply shows up as code 000 from -w, which parses to 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  CurlReply reply;
  // For example, output "{\"ok\":true}\n201" splits into body {"ok":true} and status 201; output
  // with no newline returns status 0 and an empty body.
  const std::size_t newline = output.rfind('\n');
  if (newline == std::string::npos) return reply;
  reply.status = static_cast<unsigned>(std::atoi(output.c_str() + newline + 1));
  reply.body = output.substr(0, newline);
  return reply;
}
#endif

std::vector<fs::path> uploadLeftovers(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Matches by substring anywhere in the name at any depth, and directories with such names are
    // included too.
    if (entry.path().filename().string().find(".pelmar-upload-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::vector<std::pair<std::string, std::string>> filesBelow(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Symlinks to files are skipped; the iterator does not follow directory symlinks by default.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files.emplace_back(entry.path().lexically_relative(root).generic_string(),
                         readFile(entry.path()));
    }
  }
  // Sorting by relative path lets two trees compare equal whatever order the directory iteration
  // gave.
  std::sort(files.begin(), files.end());
  return files;
}

BareWebSocket::BareWebSocket(int port) {
#ifdef _WIN32
  static const SocketsReady ready;
  const SOCKET opened = ::socket(AF_INET, SOCK_STREAM, 0);
  _fd = opened == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(opened);
#else
  _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  // Also reached on Windows, where INVALID_SOCKET was mapped to -1 just above.
  if (_fd < 0) throw std::system_error(lastSocketError(), std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = lastSocketError();
    closeSocket(_fd);
    throw std::system_error(error, std::generic_category(), "connect");
  }
  const std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // One send must carry the whole handshake; a short write is treated like a failure.
  if (::send(_fd, handshake.data(), static_cast<int>(handshake.size()), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(handshake.size())) {
    closeSocket(_fd);
    throw std::runtime_error("cannot send the handshake");
  }
  // Byte by byte, so that nothing after the handshake's reply is taken from the socket.
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    char c = 0;
    // Each byte gets its own 20-second limit, since readExactly starts a fresh deadline on every
    // call.
    readExactly(&c, 1, std::chrono::seconds(20));
    head += c;
  }
  // Only a 101 switches protocols. The socket is closed here because the destructor does not run
  // when a constructor throws.
  if (!head.starts_with("HTTP/1.1 101")) {
    closeSocket(_fd);
    throw std::runtime_error("handshake refused: " + head);
  }
}

BareWebSocket::~BareWebSocket() {
  if (_fd >= 0) closeSocket(_fd);
}

bool BareWebSocket::readable(std::chrono::milliseconds limit) const {
#ifdef _WIN32
  WSAPOLLFD entry{static_cast<SOCKET>(_fd), POLLIN, 0};
  // True only when poll reports the socket ready; a timeout (0) or an error (-1) gives false.
  // Readiness also covers a closed peer, after which recv returns 0.
  return ::WSAPoll(&entry, 1, static_cast<int>(limit.count())) == 1;
#else
  pollfd entry{static_cast<int>(_fd), POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
#endif
}

std::string BareWebSocket::nextText(std::chrono::milliseconds limit) {
  unsigned char head[2];
  readExactly(reinterpret_cast<char*>(head), 2, limit);
  // Only the opcode in the low four bits is checked, and 1 means text.
  if ((head[0] & 0x0F) != 1) throw std::runtime_error("not a text frame");
  // Lengths up to 125 sit in the second byte. A value of 126 means a 16-bit big-endian length
  // follows, e.g. bytes 0x01 0x2C give 300, and 127 is refused.
  std::size_t size = head[1] & 0x7F;
  if (size == 126) {
    unsigned char extended[2];
    readExactly(reinterpret_cast<char*>(extended), 2, limit);
    size = static_cast<std::size_t>(extended[0]) << 8 | extended[1];
  } else if (size == 127) {
    throw std::runtime_error("frame too large for a notice");
  }
  // The limit applies to each readExactly call separately, so one frame may take up to three times
  // limit.
  std::string text(size, '\0');
  readExactly(text.data(), size, limit);
  return text;
}

void BareWebSocket::readExactly(char* data, std::size_t size, std::chrono::milliseconds limit) {
  // One deadline covers all partial reads; the time left is recomputed before each wait, so a slow
  // trickle still fails once the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Waiting for readiness first keeps recv from blocking past the deadline.
    if (left.count() <= 0 || !readable(left)) throw std::runtime_error("nothing came in time");
    const ssize_t n = ::recv(_fd, data, static_cast<int>(size), 0);
    if (n < 0 && lastSocketError() == EINTR) continue;
    // Zero bytes means the peer closed; any other error also ends the read.
    if (n <= 0) throw std::runtime_error("the connection ended");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace pelmar::testing
