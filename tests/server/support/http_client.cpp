#include "support/http_client.h"

#include "support/temp_dir.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace pelmar::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// In requestTask, one 60-second expiry set at the start covers connect, write and read together;
// hashedTask renews it before the header read and before each body block.
constexpr auto kTimeLimit = std::chrono::seconds(60);

std::string lowerCased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

tcp::endpoint loopback(int port) {
  return {net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)};
}

template <class T>
T runToEnd(net::io_context& ioc, net::awaitable<T> task) {
  // use_future carries the coroutine's value or exception into result; run() returns once this
  // only task is done, so get() does not block.
  auto result = net::co_spawn(ioc, std::move(task), net::use_future);
  ioc.run();
  return result.get();
}

http::request<http::string_body> buildRequest(std::string_view target,
                                              const RequestOptions& options) {
  http::request<http::string_body> request;
  request.method_string(options.method);
  request.target(target);
  request.version(options.version);
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : options.headers) {
    // When any caller header is named host in any case, the default Host is dropped, so a test can
    // send its own Host.
    if (lowerCased(name) == "host") request.erase(http::field::host);  // the caller's own
  }
  // Caller headers are inserted, not set, so repeated names are all sent, in the caller's order.
  for (const auto& [name, value] : options.headers) request.insert(name, value);
  request.body() = options.body;
  // prepare_payload sets the length header from the body, so a POST gets Content-Length: 0 even
  // with an empty body, while a GET with no body gets none.
  if (!options.body.empty() || options.method == "POST") request.prepare_payload();
  return request;
}

template <class Fields>
HeaderList headerList(const Fields& fields) {
  HeaderList list;
  for (const auto& field : fields) {
    list.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return list;
}

net::awaitable<HttpReply> requestTask(int port, std::string target, RequestOptions options) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  stream.expires_after(kTimeLimit);
  co_await stream.async_connect(loopback(port), net::use_awaitable);
  auto request = buildRequest(target, options);
  co_await http::async_write(stream, request, net::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // No cap on the body size, so large replies are read whole instead of failing at Beast's default
  // limit.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD reply announces a length but carries no body; skip keeps the parser from waiting for
  // one.
  if (options.method == "HEAD") parser.skip(true);
  co_await http::async_read(stream, buffer, parser, net::use_awaitable);
  auto& response = parser.get();
  HttpReply reply;
  reply.status = response.result_int();
  reply.headers = headerList(response);
  reply.chunked = response.chunked();
  reply.body = std::move(response.body());
  beast::error_code ec;
  // Shutdown errors are ignored, since the reply is already complete.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  co_return reply;
}

net::awaitable<HashedReply> hashedTask(int port, std::string target) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  stream.expires_after(kTimeLimit);
  co_await stream.async_connect(loopback(port), net::use_awaitable);
  auto request = buildRequest(target, {});
  co_await http::async_write(stream, request, net::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  stream.expires_after(kTimeLimit);
  co_await http::async_read_header(stream, buffer, parser, net::use_awaitable);
  HashedReply reply;
  reply.status = parser.get().result_int();
  reply.headers = headerList(parser.get());
  reply.chunked = parser.get().chunked();
  StreamHash hash;
  // Each pass points the buffer_body at this 1 MiB block, and the size left after the read shows
  // how much was filled. For example, 48576 left out of 1048576 means 1000000 bytes arrived.
  std::vector<char> block(1 << 20);
  while (!parser.is_done()) {
    parser.get().body().data = block.data();
    parser.get().body().size = block.size();
    stream.expires_after(kTimeLimit);
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    // need_buffer only means the block is full and the loop must hand over the block again.
    if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    std::size_t got = block.size() - parser.get().body().size;
    hash.update(std::string_view(block.data(), got));
    reply.size += got;
  }
  reply.hash = hash.value();
  co_return reply;
}

net::awaitable<std::string> rawTask(int port, std::string bytes, std::chrono::milliseconds limit,
                                    std::string until) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  // limit bounds the whole exchange, including the connect.
  stream.expires_after(limit);
  co_await stream.async_connect(loopback(port), net::use_awaitable);
  co_await net::async_write(stream, net::buffer(bytes), net::use_awaitable);
  std::string received;
  std::array<char, 4096> block{};
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(net::buffer(block), net::as_tuple(net::use_awaitable));
    // Whatever arrived is appended even when an error came with it, so bytes read before the
    // server closed are kept.
    received.append(block.data(), n);
    // Stops at the first read error, including a normal close or the expiry, or once until
    // appears; an empty until reads to the end.
    if (ec || (!until.empty() && received.find(until) != std::string::npos)) break;
  }
  co_return received;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  auto wanted = lowerCased(name);
  for (const auto& [key, value] : headers) {
    // The first match in reply order wins, with names compared case-insensitively.
    if (lowerCased(key) == wanted) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lowerCased(header.first));
  return names;
}

HttpReply httpRequest(int port, std::string_view target, const RequestOptions& options) {
  net::io_context ioc;
  return runToEnd(ioc, requestTask(port, std::string(target), options));
}

HashedReply downloadHashed(int port, std::string_view target) {
  net::io_context ioc;
  return runToEnd(ioc, hashedTask(port, std::string(target)));
}

std::string rawExchange(int port, std::string_view bytes, std::chrono::milliseconds limit,
                        std::string_view until) {
  net::io_context ioc;
  return runToEnd(ioc, rawTask(port, std::string(bytes), limit, std::string(until)));
}

std::string encodeQueryValue(std::string_view value) {
  // Unreserved characters are kept, and every other byte becomes %XX in upper-case hex, so a space
  // becomes %20 and '/' becomes %2F; each byte of multibyte UTF-8 is encoded separately.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace pelmar::testing
