#include "server/net/http_session.h"

#include "server/http/cross_site.h"
#include "server/http/host_names.h"
#include "server/live/websocket_session.h"
#include "server/net/timeouts.h"
#include "server/routes/routes.h"
#include "server/send/file_sender.h"
#include "server/send/stream_sender.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;
constexpr std::size_t kDrainBlock = std::size_t{4} * 1024;
// Beast reads at most this much from the socket at once.
constexpr std::size_t kSocketReadMax = std::size_t{64} * 1024;

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isParseError(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// How a client ordinarily goes away: nothing worth a line on standard error.
bool isOrdinaryEnd(beast::error_code ec) {
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::connection_aborted ||
         ec == net::error::not_connected || ec == beast::error::timeout ||
         ec == http::error::end_of_stream || ec == http::error::partial_message;
}

// RFC 9112 §6.1, §6.3: a body is framed by one Content-Length, or by the single coding
// "chunked" of HTTP/1.1, and by nothing else. Any other framing (an unknown coding, "chunked"
// twice or not last, both headers at once) could be read otherwise by a proxy in front: the
// body could hold a request of its own.
bool framingIsSound(const http::request_header<>& request) {
  const std::size_t codings = request.count(http::field::transfer_encoding);
  if (codings == 0) return true;
  if (codings > 1 || request.version() < 11 || request.count(http::field::content_length) > 0) {
    return false;
  }
  const http::token_list list{request[http::field::transfer_encoding]};
  auto it = list.begin();
  if (it == list.end() || !beast::iequals(*it, "chunked")) return false;
  return ++it == list.end();
}

std::optional<std::string_view> fieldValue(const http::request_header<>& request,
                                           http::field name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return it->value();
}

const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, ServerContext& context,
                         ConnectionGate::Ticket ticket)
    : _stream(std::move(socket)),
      _context(context),
      _ticket(std::move(ticket)),
      _waitTimer(_stream.get_executor()) {}

void HttpSession::run() {
  net::dispatch(_stream.get_executor(),
                beast::bind_front_handler(&HttpSession::doReadHead, shared_from_this()));
}

// Between two requests of a kept-alive connection: nothing is held but the socket until the
// next request starts, or the connection is closed once it has been idle too long.
void HttpSession::waitForRequest() {
  _parser.reset();
  if (_buffer.size() > 0) return doReadHead();  // the next request is already here
  _buffer.shrink_to_fit();
  waitReadable(_context.limits.keepAliveTimeout, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->fail(ec, "read");
    self->doReadHead();
  });
}

// Reads the request head, which must arrive whole within the head time limit; the body is left
// to the handler.
void HttpSession::doReadHead() {
  _parser.emplace();
  _bodyLeft.reset();
  _parser->header_limit(kHeaderLimit);
  _parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  _stream.expires_after(_context.limits.headTimeout);
  http::async_read_header(
      _stream, _buffer, *_parser,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onReadHeader(ec); });
}

// Waits until the socket has bytes to read (or has ended) without lending it a buffer, so
// that a quiet connection costs no more than its socket; `then` gets beast::error::timeout
// when `limit` passes first.
void HttpSession::waitReadable(std::chrono::steady_clock::duration limit,
                               std::function<void(beast::error_code)> then) {
  const unsigned id = ++_waitId;
  _waiting = true;
  _waitExpired = false;
  _waitTimer.expires_after(limit);
  _waitTimer.async_wait([self = shared_from_this(), id](beast::error_code ec) {
    if (ec || !self->_waiting || id != self->_waitId) return;
    self->_waiting = false;
    self->_waitExpired = true;
    beast::error_code ignored;
    self->_stream.socket().cancel(ignored);
  });
  _stream.socket().async_wait(
      tcp::socket::wait_read,
      [self = shared_from_this(), then = std::move(then)](beast::error_code ec) {
        self->_waiting = false;
        self->_waitTimer.cancel();
        if (self->_waitExpired) ec = beast::error::timeout;
        then(ec);
      });
}

// What can be read at once: what the read buffer holds and what waits in the socket.
std::size_t HttpSession::bytesReady() {
  beast::error_code ec;
  const std::size_t waiting = _stream.socket().available(ec);
  return _buffer.size() + (ec ? 0 : waiting);
}

void HttpSession::onReadHeader(beast::error_code ec) {
  if (ec && isParseError(ec)) {
    auto reply = std::make_shared<StringReply>(refusal(Refusal::badRequest, 11));
    dressReply(*reply, 11, false, false);
    return write(std::move(reply), false);
  }
  if (ec) return fail(ec, "read");

  auto& request = _parser->get();
  if (!request.chunked()) _bodyLeft = _parser->content_length().value_or(0);
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view query =
      path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();

  RequestStamp stamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now(),
                     upperCased(request.method_string()), std::string(path)};
  if (!query.empty()) stamp.target += "?" + std::string(query);

  // A connection on a spare place gives it back after this request.
  bool keepAlive = request.keep_alive() && !_ticket.spare();
  auto makeExchange = [&] {
    return std::make_shared<SessionExchange>(shared_from_this(), _context, std::move(stamp),
                                             request.base(), keepAlive, std::string(path),
                                             std::string(query));
  };

  if (!framingIsSound(request)) {
    keepAlive = false;
    return makeExchange()->refuse(Refusal::badRequest);
  }
  // RFC 9112 §3.2: an HTTP/1.1 request without Host, or any request with two, is malformed.
  const std::size_t hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) {
    return makeExchange()->refuse(Refusal::badRequest);
  }
  // Only this machine's addresses and names are answered, on every route: see HostNames.
  if (hosts == 1 && !_context.hosts.allows(request[http::field::host])) {
    logRefusedHost(stamp, request[http::field::host]);
    return makeExchange()->refuse(Refusal::hostRefused);
  }

  const Route* found = findRoute(_context.routes, stamp.method, path);
  // A page of another site must neither hear of the share's changes nor take the device's
  // places on the channel.
  if (found != nullptr && !found->handler &&
      isCrossSiteRequest(fieldValue(request, http::field::origin),
                         fieldValue(request, http::field::host))) {
    return makeExchange()->refuse(Refusal::crossSite);
  }
  if (found != nullptr && !found->handler && !refuseUpgrade(request.base())) {
    if (!_context.gate.upgrade(_ticket)) {
      keepAlive = false;  // the client wanted no more of this connection than the channel
      return makeExchange()->refuse(Refusal::tooManyConnections);
    }
    return upgrade();  // no log line for the live-update channel
  }

  auto exchange = makeExchange();
  if (_ticket.spare()) return exchange->refuse(Refusal::serverBusy);
  if (found == nullptr) return exchange->refuse(Refusal::routeNotFound);
  if (!found->handler) return exchange->send(*refuseUpgrade(request.base()));
  exchange->guarded([&] { found->handler(exchange); });
}

// Hands the connection over to the live-update channel.
void HttpSession::upgrade() {
  http::request<http::empty_body> request(std::move(_parser->get().base()));
  std::make_shared<WebSocketSession>(std::move(_stream), _context.clients, std::move(_ticket),
                                     _context.limits.liveUpdateIdleTimeout)
      ->run(std::move(request));
}

void HttpSession::awaitBody(ReadyHandler handler) {
  // Bytes already there (the usual case while a body streams in) need no wait: asking the
  // socket costs one call, a wait three or four and a timer, and a post a turn of the event
  // loop for nothing.
  if (const std::size_t ready = bytesReady(); ready > 0) return handler({}, ready);
  waitReadable(_context.limits.bodyStallTimeout,
               [self = shared_from_this(), handler = std::move(handler)](beast::error_code ec) {
                 handler(ec, ec ? 0 : self->bytesReady());
               });
}

// One read from the socket: the piece holds what arrived, so a slow body never waits for a
// full buffer, and the body time limit applies to each read.
void HttpSession::readBodyPiece(std::span<char> into, PieceHandler handler) {
  if (_bodyLeft) return readKnownLength(into, std::move(handler));
  auto& body = _parser->get().body();
  body.data = into.data();
  body.size = into.size();
  // Left at the size of a request head, the read buffer would take a fast body 512 bytes per
  // system call; it grows with the pieces the exchange asks for.
  const std::size_t wanted = std::min(into.size(), kSocketReadMax);
  if (_buffer.capacity() < wanted) _buffer.reserve(wanted);
  _stream.expires_after(_context.limits.bodyStallTimeout);
  http::async_read_some(_stream, _buffer, *_parser,
                        [self = shared_from_this(), into, handler = std::move(handler)](
                            beast::error_code ec, std::size_t) mutable {
                          if (ec == http::error::need_buffer) ec = {};
                          const std::size_t got = into.size() - self->_parser->get().body().size;
                          // Only framing (a chunk size line) came: read on.
                          if (!ec && got == 0 && !self->_parser->is_done()) {
                            return self->readBodyPiece(into, std::move(handler));
                          }
                          handler(ec, got);
                        });
}

// A body of known length skips the parser: the bytes that came with the head are taken from
// the read buffer, and the rest is read from the socket straight into the piece, as much as
// has arrived, so the body is copied once on its way to the handler and the read buffer stays
// at the size of a head. Nothing past the body is read: a next request stays where it is.
void HttpSession::readKnownLength(std::span<char> into, PieceHandler handler) {
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), *_bodyLeft));
  if (_buffer.size() > 0 || room == 0) {
    const std::size_t got = net::buffer_copy(net::buffer(into.data(), room), _buffer.data());
    _buffer.consume(got);
    *_bodyLeft -= got;
    return net::post(_stream.get_executor(),
                     [handler = std::move(handler), got] { handler({}, got); });
  }
  _stream.expires_after(_context.limits.bodyStallTimeout);
  _stream.async_read_some(net::buffer(into.data(), room),
                          [self = shared_from_this(), handler = std::move(handler)](
                              beast::error_code ec, std::size_t got) {
                            *self->_bodyLeft -= got;
                            // The client closed before the end of its body, as the parser would
                            // say.
                            if (ec == net::error::eof) ec = http::error::partial_message;
                            handler(ec, got);
                          });
}

void HttpSession::sendContinue(std::function<void(beast::error_code ec)> then) {
  _stream.expires_after(kIoTimeout);
  net::async_write(_stream, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this(), then = std::move(then)](beast::error_code ec,
                                                                       std::size_t) { then(ec); });
}

bool HttpSession::bodyDone() const {
  return _bodyLeft ? *_bodyLeft == 0 : _parser->is_done();
}

void HttpSession::cancelBodyRead() {
  beast::error_code ignored;
  _stream.socket().cancel(ignored);
}

void HttpSession::write(std::shared_ptr<StringReply> reply, bool keepAlive) {
  _stream.expires_after(kIoTimeout);
  http::async_write(_stream, *reply,
                    [self = shared_from_this(), reply, keepAlive](
                        beast::error_code ec, std::size_t) { self->onWrite(keepAlive, ec); });
}

void HttpSession::writeShared(std::shared_ptr<SharedReply> reply, bool keepAlive) {
  _stream.expires_after(kIoTimeout);
  http::async_write(_stream, *reply,
                    [self = shared_from_this(), reply, keepAlive](
                        beast::error_code ec, std::size_t) { self->onWrite(keepAlive, ec); });
}

void HttpSession::writeFile(http::response<http::empty_body> head, beast::file file,
                            bool keepAlive) {
  FileSender::make(_stream, shared_from_this(), std::move(head), std::move(file),
                   _context.transmits)
      ->run([self = shared_from_this(), keepAlive](beast::error_code ec, const char* what) {
        if (ec) return self->fail(ec, what);
        self->onWrite(keepAlive, ec);
      });
}

void HttpSession::writeStream(http::response<http::empty_body> head,
                              std::shared_ptr<BodySource> source, bool keepAlive) {
  std::make_shared<StreamSender>(_stream, shared_from_this(), std::move(head), std::move(source),
                                 _context.blocking, _context.stopping)
      ->run([self = shared_from_this(), keepAlive](beast::error_code ec, const char* what) {
        if (ec) return self->fail(ec, what);
        self->onWrite(keepAlive, ec);
      });
}

void HttpSession::onWrite(bool keepAlive, beast::error_code ec) {
  if (ec) return fail(ec, "write");
  if (!keepAlive) return doClose();
  waitForRequest();
}

void HttpSession::close() {
  doClose();
}

void HttpSession::unanswered(RequestStamp stamp, unsigned version, bool keepAlive) {
  net::post(_stream.get_executor(), [self = shared_from_this(), stamp = std::move(stamp), version,
                                     keepAlive] {
    logFailure(stamp,
               std::make_exception_ptr(std::logic_error("the handler ended without a reply")));
    auto reply = std::make_shared<StringReply>(internalError(version));
    const bool keep = keepAlive && self->bodyDone();
    dressReply(*reply, version, stamp.method == "HEAD", keep);
    self->write(std::move(reply), keep);
  });
}

net::any_io_executor HttpSession::executor() {
  return _stream.get_executor();
}

// A step failed: the connection ends. An abort means the server is closing the connection
// itself, so there is nothing left to do; a client that went away is ordinary.
void HttpSession::fail(beast::error_code ec, const char* what) {
  if (ec == net::error::operation_aborted) return;
  if (!isOrdinaryEnd(ec)) {
    std::fprintf(stderr, "Connection closed after a failed %s: %s\n", what, ec.message().c_str());
  }
  // A client that let a time limit pass has nothing of ours to read: close at once.
  if (ec == beast::error::timeout) {
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    _stream.socket().close(ignored);
    return;
  }
  doClose();
}

// Half-closes, then reads and drops what the client still sends for a moment, so that an
// early reply is not lost to a reset caused by unread request data.
void HttpSession::doClose() {
  beast::error_code ec;
  _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  auto drain = std::make_shared<std::array<char, kDrainBlock>>();
  _stream.expires_after(kLingerTimeout);
  struct Drainer {
    std::shared_ptr<HttpSession> self;
    std::shared_ptr<std::array<char, kDrainBlock>> buffer;
    void operator()(beast::error_code ec = {}, std::size_t = 0) {
      if (ec) return;
      self->_stream.async_read_some(net::buffer(*buffer), std::move(*this));
    }
  };
  Drainer{shared_from_this(), drain}();
}

std::string HttpSession::peerAddress() const {
  boost::system::error_code ec;
  const auto endpoint = _stream.socket().remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

}  // namespace pelmar::web
