#pragma once

#include "support/http_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Clients for the change routes: JSON posts, curl uploads, and a bare live-update socket that
// tells whether a notice is already waiting at a precise moment.
namespace pelmar::testing {

HttpReply postJson(int port, std::string_view route, std::string body, HeaderList headers = {});

// A POST written by hand with Host "127.0.0.1:<port>", as a browser on the share's page sends
// it; `headers` go in as given. Only the status and the body of the reply are kept.
HttpReply rawPost(int port, std::string_view route, std::string_view body,
                  const HeaderList& headers = {});

// Runs `curl -sS <arguments> http://127.0.0.1:<port><route>` (no shell) and returns the
// reply's status and body. A curl that fails to get a reply gives status 0.
struct CurlReply {
  unsigned status = 0;
  std::string body;
};
// Throws on Windows: curl cannot be started from inside wine (see kNoCurlUnderWine).
CurlReply curlPost(int port, std::string_view route, const std::vector<std::string>& arguments);

// Temporary files of uploads still somewhere below `root`.
std::vector<std::filesystem::path> uploadLeftovers(const std::filesystem::path& root);

// Every regular file below `root` (relative, "/"-separated) with its content.
std::vector<std::pair<std::string, std::string>> filesBelow(const std::filesystem::path& root);

// A live-update connection read by hand, never in the background, so that a test can ask
// whether a frame is already in the socket at a given moment.
class BareWebSocket {
 public:
  explicit BareWebSocket(int port);  // throws when the handshake fails
  ~BareWebSocket();
  BareWebSocket(const BareWebSocket&) = delete;
  BareWebSocket& operator=(const BareWebSocket&) = delete;

  // True when bytes are waiting to be read now or arrive within `limit`.
  bool readable(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) const;
  // The payload of the next (small, unmasked) text frame; throws when none comes in time.
  std::string nextText(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  void readExactly(char* data, std::size_t size, std::chrono::milliseconds limit);
  std::intptr_t _fd = -1;  // a descriptor, or a Windows SOCKET
};

}  // namespace pelmar::testing
