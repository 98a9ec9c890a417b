#include "server/live/websocket_session.h"

#include "server/live/client_registry.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

constexpr std::string_view kOnlyWebSocket = "Only WebSocket connections are supported.";
constexpr std::string_view kInvalidUpgrade = "Invalid WebSocket upgrade request: ";
// Messages from clients mean nothing: they are read in small pieces and dropped.
constexpr std::size_t kReadPiece = 1024;

bool hasToken(std::string_view list, std::string_view token) {
  // token_list trims and compares without regard to case.
  return http::token_list{list}.exists(token);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

}  // namespace

std::optional<StringReply> refuseUpgrade(const http::request_header<>& request) {
  unsigned version = request.version();
  auto notFound = [&] { return htmlErrorPage(http::status::not_found, kOnlyWebSocket, version); };
  auto badRequest = [&](const std::string& why) {
    return htmlErrorPage(http::status::bad_request, std::string(kInvalidUpgrade) + why, version);
  };

  // RFC 6455 section 4.2.1: a GET with "Connection: upgrade" and "Upgrade: websocket".
  auto connection = request.find(http::field::connection);
  auto upgrade = request.find(http::field::upgrade);
  if (request.method() != http::verb::get || connection == request.end() ||
      !hasToken(connection->value(), "upgrade") || upgrade == request.end() ||
      !equalsIgnoreCase(upgrade->value(), "websocket")) {
    return notFound();
  }
  auto wsVersion = request.find(http::field::sec_websocket_version);
  if (wsVersion == request.end()) return badRequest("missing Sec-WebSocket-Version header.");
  if (version != 11) {
    return badRequest("unexpected HTTP version \"" + std::to_string(version / 10) + "." +
                      std::to_string(version % 10) + "\".");
  }
  auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end()) return badRequest("missing Sec-WebSocket-Key header.");
  if (wsVersion->value() != "13") return notFound();
  return std::nullopt;
}

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, ClientRegistry& registry,
                                   ConnectionGate::Ticket ticket,
                                   std::chrono::steady_clock::duration idleTimeout)
    : _ws(std::move(stream)),
      _registry(registry),
      _ticket(std::move(ticket)),
      _idleTimeout(idleTimeout) {}

void WebSocketSession::run(http::request<http::empty_body> request) {
  beast::get_lowest_layer(_ws).expires_never();
  // A phone that went to sleep or left the network never closes its end: after half the idle
  // time without a byte from the client the server pings it, and after the whole of it the
  // connection is dropped.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = kLiveUpdateHandshakeTimeout;
  timeouts.idle_timeout = _idleTimeout;
  timeouts.keep_alive_pings = true;
  _ws.set_option(timeouts);
  // A live-update channel needs neither compression nor subprotocols: offer none.
  websocket::permessage_deflate deflate;
  deflate.server_enable = false;
  _ws.set_option(deflate);
  _ws.read_message_max(0);
  // Beast's own handshake checks want a Host; the channel does not.
  if (request.find(http::field::host) == request.end()) request.set(http::field::host, "");
  _ws.async_accept(request,
                   beast::bind_front_handler(&WebSocketSession::onAccept, shared_from_this()));
}

void WebSocketSession::onAccept(beast::error_code ec) {
  if (ec) return;
  _registry.add(shared_from_this());
  doRead();
}

// Reads whatever the client sends, to notice when it ends; the messages mean nothing.
void WebSocketSession::doRead() {
  _ws.async_read_some(
      _buffer, kReadPiece,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void WebSocketSession::onRead(beast::error_code ec) {
  _buffer.clear();
  if (ec) {
    _ended = true;
    // The front message may still be in flight: its buffer must live until the write ends.
    if (!_queue.empty()) _queue.erase(_queue.begin() + 1, _queue.end());
    _registry.remove(this);
    return;
  }
  doRead();
}

void WebSocketSession::send(std::shared_ptr<const std::string> message,
                            std::shared_ptr<void> notice) {
  enqueue(std::move(message), std::move(notice), false);
}

void WebSocketSession::sendLast(std::shared_ptr<const std::string> message) {
  enqueue(std::move(message), {}, true);
}

void WebSocketSession::enqueue(std::shared_ptr<const std::string> message,
                               std::shared_ptr<void> notice, bool last) {
  net::post(_ws.get_executor(), [self = shared_from_this(), message = std::move(message),
                                 notice = std::move(notice), last]() mutable {
    if (self->_ended || self->_closing) return;
    if (self->_queue.size() > kMaxQueuedMessages &&
        std::chrono::steady_clock::now() - self->_writeStarted > kLiveUpdateWriteStall) {
      return self->drop();
    }
    self->_closing = last;
    self->_queue.push_back({std::move(message), std::move(notice), last});
    if (self->_queue.size() == 1) self->doWrite();
  });
}

// The client takes none of what is sent to it: rather than keep a growing queue for it (and
// hold back the replies that wait for their "refresh" to leave), the connection goes.
void WebSocketSession::drop() {
  _ended = true;
  // The front message is in flight: its buffer must live until the write ends.
  if (!_queue.empty()) _queue.erase(_queue.begin() + 1, _queue.end());
  _registry.remove(this);
  beast::get_lowest_layer(_ws).close();
}

void WebSocketSession::doWrite() {
  _writeStarted = std::chrono::steady_clock::now();
  _ws.text(true);
  _ws.async_write(
      net::buffer(*_queue.front().text),
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
}

void WebSocketSession::onWrite(beast::error_code ec) {
  if (ec) {
    // The read side notices the end and leaves the registry; drop what waits.
    _queue.clear();
    return;
  }
  const bool last = _queue.front().last;
  _queue.pop_front();
  if (last) {
    // The client is told why the channel ends rather than seeing it cut (RFC 6455 §7.4.1).
    return _ws.async_close(websocket::close_code::going_away,
                           [self = shared_from_this()](beast::error_code) {});
  }
  if (!_queue.empty()) doWrite();
}

}  // namespace pelmar::web
