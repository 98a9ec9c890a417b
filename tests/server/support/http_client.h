#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Loopback HTTP clients for the server tests. Every call has a time limit, so a server that
// stops answering fails the test instead of hanging it.
namespace pelmar::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  HeaderList headers;  // in the order they came on the wire
  std::string body;
  bool chunked = false;

  // The value of the first header called `name` (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerNames() const;  // lower-cased, in wire order
};

struct RequestOptions {
  std::string method = "GET";
  HeaderList headers;
  std::string body;
  unsigned version = 11;
};

HttpReply httpRequest(int port, std::string_view target, const RequestOptions& options = {});
inline HttpReply httpGet(int port, std::string_view target) {
  return httpRequest(port, target);
}

// A reply whose body is hashed as it arrives instead of being kept.
struct HashedReply {
  unsigned status = 0;
  HeaderList headers;
  bool chunked = false;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
};
HashedReply downloadHashed(int port, std::string_view target);

// Sends `bytes` as they are and returns everything the server writes back until it closes
// the connection, `limit` passes, or what came back holds `until` (when not empty).
std::string rawExchange(int port, std::string_view bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(10),
                        std::string_view until = {});

// Percent-encodes a query value.
std::string encodeQueryValue(std::string_view value);

}  // namespace pelmar::testing
