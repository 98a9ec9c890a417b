#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <string>
#include <utility>

namespace pelmar::web {

// Drops the Server line from an HTTP head. Beast writes one into every handshake reply and
// offers no way to leave it out; the 101 of the live-update channel carries only the
// handshake's own headers.
inline void dropServerHeader(std::string& head) {
  auto at = head.find("\r\nServer:");
  if (at == std::string::npos) return;
  auto end = head.find("\r\n", at + 2);
  if (end == std::string::npos) return;
  head.erase(at, end - at);
}

// The layer under the live-update web socket: a tcp_stream whose very first write (the
// handshake reply, as nothing is ever written before it) goes out without its Server line.
// Everything after it passes through untouched.
class HandshakeFilterStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit HandshakeFilterStream(boost::beast::tcp_stream&& next) : _next(std::move(next)) {}

  executor_type get_executor() noexcept { return _next.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return _next; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return _next; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return _next.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (!_first) return _next.async_write_some(buffers, std::forward<Handler>(handler));
    _first = false;
    auto head = std::make_shared<std::string>(boost::beast::buffers_to_string(buffers));
    std::size_t offered = head->size();
    dropServerHeader(*head);
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this, head, offered](auto completion) {
          boost::asio::async_write(_next, boost::asio::buffer(*head),
                                   [head, offered, completion = std::move(completion)](
                                       boost::beast::error_code ec, std::size_t) mutable {
                                     // The caller asked for `offered` bytes: all of them left, or
                                     // none did.
                                     std::move(completion)(ec, ec ? 0 : offered);
                                   });
        },
        handler);
  }

  friend void teardown(boost::beast::role_type role, HandshakeFilterStream& stream,
                       boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream._next, ec);
  }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, HandshakeFilterStream& stream,
                             Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream._next, std::forward<Handler>(handler));
  }

 private:
  boost::beast::tcp_stream _next;
  bool _first = true;
};

}  // namespace pelmar::web
