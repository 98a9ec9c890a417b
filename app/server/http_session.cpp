/*
 * Runs one connection as a chain of asynchronous steps. run dispatches doRead onto the stream's
 * executor; doRead arms a fresh parser and reads only the request head; onReadHeader checks Host,
 * routes, and either upgrades to the WebSocket session or gives a SessionExchange to the handler.
 * The handler pulls the body through readBodyPiece and answers through write or writeFile, after
 * which onWrite reads the next head or closes. Each pending operation's handler holds a shared_ptr
 * to the session, which keeps it alive meanwhile. fail and doClose end the connection with a
 * half-close and a timed drain.
 */
#include "server/http_session.h"

#include "server/file_sender.h"
#include "server/host_names.h"
#include "server/routes.h"
#include "server/timeouts.h"
#include "server/websocket_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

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

// A longer head makes the parser fail with an HTTP error, which onReadHeader answers as a bad
// request.
constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;
constexpr std::size_t kDrainBlock = std::size_t{16} * 1024;

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Beast's HTTP errors share one category, taken here from bad_method; end_of_stream and
// partial_message are excluded because they mean the client left, not that it sent bad syntax.
bool isParseError(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// How a client ordinarily goes away: nothing worth a line on standard error.
bool isOrdinaryEnd(beast::error_code ec) {
  // A timeout is included, so idle connections that expire are not logged.
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::connection_aborted ||
         ec == net::error::not_connected || ec == beast::error::timeout ||
         ec == http::error::end_of_stream || ec == http::error::partial_message;
}

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, ServerContext& context)
    : _stream(std::move(socket)), _context(context) {}

void HttpSession::run() {
  net::dispatch(_stream.get_executor(),
                beast::bind_front_handler(&HttpSession::doRead, shared_from_this()));
}

// Waits for the next request head; the body is left to the handler.
void HttpSession::doRead() {
  // A parser serves one message, so each request gets a new one; the unlimited body limit leaves
  // size decisions to the handler, which reads the body itself.
  _parser.emplace();
  _parser->header_limit(kHeaderLimit);
  _parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  _stream.expires_after(kIdleTimeout);
  http::async_read_header(
      _stream, _buffer, *_parser,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onReadHeader(ec); });
}

void HttpSession::onReadHeader(beast::error_code ec) {
  if (ec && isParseError(ec)) {
    // The head was not parsed, so the refusal is framed as HTTP/1.1 (11), is not for a HEAD
    // request, and the connection closes after it.
    auto reply = std::make_shared<StringReply>(refusal(Refusal::badRequest, 11));
    dressReply(*reply, 11, false, false);
    return write(std::move(reply), false);
  }
  if (ec) return fail(ec, "read");

  auto& request = _parser->get();
  const std::string_view target = request.target();
  // For "/files/a?x=1" the path is "/files/a" and the query "x=1"; with no '?', find gives npos
  // and the whole target is the path; for "/a?" the query is empty and the logged target drops the
  // '?'.
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view query =
      path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();

  RequestStamp stamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now(),
                     upperCased(request.method_string()), std::string(path)};
  if (!query.empty()) stamp.target += "?" + std::string(query);

  // stamp is moved in, so this is called at most once on any path through the function, and the
  // refused-host log line uses stamp before it.
  auto makeExchange = [&] {
    return std::make_shared<SessionExchange>(shared_from_this(), _context, std::move(stamp),
                                             request.base(), request.keep_alive(),
                                             std::string(path), std::string(query));
  };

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
  // A route without a handler marks the live-update endpoint; refuseUpgrade gives nothing when the
  // request is an acceptable upgrade.
  if (found != nullptr && !found->handler && !refuseUpgrade(request.base())) {
    return upgrade();  // no log line for the live-update channel
  }

  auto exchange = makeExchange();
  if (found == nullptr) return exchange->refuse(Refusal::routeNotFound);
  // The upgrade route was hit but refuseUpgrade produced a reply, which is sent instead.
  if (!found->handler) return exchange->send(*refuseUpgrade(request.base()));
  exchange->guarded([&] { found->handler(exchange); });
}

// Hands the connection over to the live-update channel.
void HttpSession::upgrade() {
  // The parsed head moves into an empty-body request and the stream moves into the WebSocket
  // session, so this session does no more I/O on it.
  http::request<http::empty_body> request(std::move(_parser->get().base()));
  std::make_shared<WebSocketSession>(std::move(_stream), _context.clients)->run(std::move(request));
}

// buffer_body makes the parser write straight into the caller's span, which must outlive the read;
// body.size is then the room left, so with a 64 KiB span and 10 KiB arrived the handler gets 10
// KiB.
void HttpSession::readBodyPiece(std::span<char> into, PieceHandler handler) {
  auto& body = _parser->get().body();
  body.data = into.data();
  body.size = into.size();
  // The read buffer is sized for request heads; left small, a body would arrive 512 bytes
  // per system call.
  if (_buffer.capacity() < into.size()) _buffer.reserve(into.size());
  _stream.expires_after(kIoTimeout);
  http::async_read(_stream, _buffer, *_parser,
                   [self = shared_from_this(), size = into.size(), handler = std::move(handler)](
                       beast::error_code ec, std::size_t) {
                     // need_buffer only means the span filled before the message ended, the
                     // ordinary end of a piece.
                     if (ec == http::error::need_buffer) ec = {};
                     handler(ec, size - self->_parser->get().body().size);
                   });
}

bool HttpSession::bodyDone() const {
  return _parser->is_done();
}

void HttpSession::write(std::shared_ptr<StringReply> reply, bool keepAlive) {
  _stream.expires_after(kIoTimeout);
  http::async_write(_stream, *reply,
                    [self = shared_from_this(), reply, keepAlive](
                        beast::error_code ec, std::size_t) { self->onWrite(keepAlive, ec); });
}

void HttpSession::writeFile(http::response<http::empty_body> head, beast::file file,
                            bool keepAlive) {
  std::make_shared<FileSender>(_stream, shared_from_this(), std::move(head), std::move(file))
      ->run([self = shared_from_this(), keepAlive](beast::error_code ec, const char* what) {
        if (ec) return self->fail(ec, what);
        self->onWrite(keepAlive, ec);
      });
}

void HttpSession::onWrite(bool keepAlive, beast::error_code ec) {
  if (ec) return fail(ec, "write");
  if (!keepAlive) return doClose();
  doRead();
}

void HttpSession::close() {
  doClose();
}

// Posted, so the reply is written from the executor after the caller returns. The connection is
// kept only when the whole body was read; otherwise unread body bytes would be parsed as the next
// request head.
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
  doClose();
}

// Half-closes, then reads and drops what the client still sends for a moment, so that an
// early reply is not lost to a reset caused by unread request data.
void HttpSession::doClose() {
  beast::error_code ec;
  // A failed shutdown means the socket is already unusable, so there is nothing to drain.
  _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  auto drain = std::make_shared<std::array<char, kDrainBlock>>();
  _stream.expires_after(kLingerTimeout);
  // Each completion re-arms a read into the same 16 KiB block, carrying both shared_ptrs, until an
  // error: end of stream from the client or the deadline. The deadline is set once above and not
  // renewed per read, so the whole drain lasts at most kLingerTimeout.
  struct Drainer {
    std::shared_ptr<HttpSession> self;
    std::shared_ptr<std::array<char, kDrainBlock>> buffer;
    void operator()(beast::error_code ec = {}, std::size_t = 0) {
      if (ec) return;
      self->_stream.async_read_some(net::buffer(*buffer), std::move(*this));
    }
  };
  // The first call, with no error, starts the loop.
  Drainer{shared_from_this(), drain}();
}

}  // namespace pelmar::web
