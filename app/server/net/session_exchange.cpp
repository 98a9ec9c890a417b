#include "server/net/session_exchange.h"

#include "server/files/listing_cache.h"
#include "server/live/client_registry.h"
#include "server/routes/interface_page.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
constexpr auto kRefreshWait = std::chrono::seconds(1);
constexpr std::size_t kBodyChunk = std::size_t{256} * 1024;
constexpr std::size_t kFirstBodyChunk = std::size_t{1} * 1024;

// A body whose framing cannot be read (a chunk size that is not one), as opposed to a client
// that went away in the middle of it.
bool isFramingError(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}
}  // namespace

SessionExchange::SessionExchange(std::shared_ptr<ExchangeConnection> connection,
                                 ServerContext& context, RequestStamp stamp,
                                 http::request_header<> header, bool keepAlive, std::string path,
                                 std::string query)
    : _connection(std::move(connection)),
      _context(context),
      _stamp(std::move(stamp)),
      _header(std::move(header)),
      _keepAlive(keepAlive),
      _path(std::move(path)),
      _query(std::move(query)),
      _root(context.root.get()) {
  // RFC 9110 §10.1.1: only HTTP/1.1 clients wait for it.
  _continueOwed =
      _header.version() >= 11 && beast::iequals(_header[http::field::expect], "100-continue");
}

// A handler that let go of its request without answering still owes the client a reply.
SessionExchange::~SessionExchange() {
  if (_replied || _context.stopping) return;
  _connection->unanswered(std::move(_stamp), _header.version(), _keepAlive);
}

std::string SessionExchange::interfacePage() {
  return _context.page.text();
}

std::string SessionExchange::interfacePageGzipped() {
  return _context.page.gzipped();
}

void SessionExchange::readChunk(ChunkHandler handler) {
  // Sent only once the handler asks for the body: a refusal made before goes out instead.
  if (_continueOwed && !_replied && !_connection->bodyDone()) {
    _continueOwed = false;
    return _connection->sendContinue(
        [self = shared_from_this(), handler = std::move(handler)](beast::error_code ec) mutable {
          if (ec) return self->guarded([&] { handler(ec, {}, true); });
          self->readChunk(std::move(handler));
        });
  }
  if (_replied || _connection->bodyDone()) {
    const beast::error_code ec = _replied ? net::error::operation_aborted : beast::error_code();
    return post([self = shared_from_this(), handler = std::move(handler), ec] {
      self->guarded([&] { handler(ec, {}, true); });
    });
  }
  // No buffer is lent before body bytes arrive; then the piece is sized by what is there, so
  // a trickle keeps a small buffer and only a fast body grows it to kBodyChunk.
  _connection->awaitBody([self = shared_from_this(), handler = std::move(handler)](
                             beast::error_code ec, std::size_t ready) mutable {
    if (ec) return self->guarded([&] { handler(ec, {}, true); });
    const std::size_t wanted =
        std::clamp(std::bit_ceil(std::max<std::size_t>(ready, 1)), kFirstBodyChunk, kBodyChunk);
    auto& chunk = self->_chunks[self->_nextChunk];
    self->_nextChunk = (self->_nextChunk + 1) % kChunksHeld;
    if (chunk.size() < wanted) chunk.resize(wanted);
    self->_connection->readBodyPiece(
        chunk, [self, &chunk, handler = std::move(handler)](beast::error_code ec, std::size_t got) {
          if (isFramingError(ec)) self->_badFraming = true;
          const bool last = ec || self->_connection->bodyDone();
          self->guarded([&] { handler(ec, std::string_view(chunk.data(), got), last); });
        });
  });
}

void SessionExchange::cancelRead() {
  _connection->cancelBodyRead();
}

void SessionExchange::readBody(BodyHandler handler) {
  // A length announced beyond the cap is refused before a byte of the body is read.
  const auto length = _header.find(http::field::content_length);
  if (length != _header.end()) {
    const std::string_view text = length->value();
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), announced);
    (void)end;
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && announced > kBodyLimit)) {
      return refuse(Refusal::bodyTooLarge);
    }
  }
  readBodyInto(std::make_shared<std::string>(), std::move(handler));
}

void SessionExchange::readBodyInto(const std::shared_ptr<std::string>& body, BodyHandler handler) {
  readChunk([self = shared_from_this(), body, handler = std::move(handler)](
                beast::error_code ec, std::string_view data, bool last) mutable {
    if (!ec && body->size() + data.size() > kBodyLimit) {
      return self->refuse(Refusal::bodyTooLarge);
    }
    body->append(data);
    if (!last) return self->readBodyInto(body, std::move(handler));
    handler(ec, ec ? std::string() : std::move(*body));
  });
}

void SessionExchange::offload(std::function<void()> work,
                              std::function<void(std::exception_ptr)> done) {
  net::post(_context.blocking,
            [self = shared_from_this(), work = std::move(work), done = std::move(done)] {
              std::exception_ptr error;
              try {
                work();
              } catch (...) {
                error = std::current_exception();
              }
              self->post([self, done, error] { self->guarded([&] { done(error); }); });
            });
}

void SessionExchange::postBack(std::function<void()> task) {
  post([self = shared_from_this(), task = std::move(task)] { self->guarded(task); });
}

void SessionExchange::offloadHelper(std::function<void()> task) {
  net::post(_context.blocking, std::move(task));
}

unsigned SessionExchange::offloadThreads() const {
  return _context.blockingThreads;
}

// The reply waits until "refresh" has been handed to every live-update socket, so clients
// hear of a change before its requester does; a client too slow to take it holds the reply
// back for kRefreshWait at most.
void SessionExchange::broadcastRefresh() {
  _context.listings.invalidate();
  _refreshPending = true;
  _context.clients.broadcast(
      "refresh", [self = shared_from_this()] { self->post([self] { self->refreshSent(); }); });
}

void SessionExchange::reportActivity(Activity activity) {
  if (!_context.onActivity) return;
  activity.client = _connection->peerAddress();
  _context.onActivity(activity);
}

void SessionExchange::notifyChanged() {
  if (_context.onChanged) _context.onChanged();
}

void SessionExchange::refuse(Refusal why) {
  finish(std::make_shared<StringReply>(refusal(why, _header.version())), false);
}

void SessionExchange::sendFailure(std::string_view description) {
  finish(
      std::make_shared<StringReply>(textReply(kDescribedFailure, description, _header.version())),
      false);
}

void SessionExchange::sendJson(http::status status, std::string json) {
  finish(std::make_shared<StringReply>(jsonReply(status, std::move(json), _header.version())),
         false);
}

void SessionExchange::send(StringReply reply) {
  reply.prepare_payload();
  finish(std::make_shared<StringReply>(std::move(reply)), false);
}

void SessionExchange::sendShared(SharedReply reply) {
  if (_replied) return;
  _replied = true;
  const bool keepAlive = keepConnection();
  logRequest(_stamp, reply.result_int());
  reply.version(_header.version());
  addCommonHeaders(reply);
  reply.keep_alive(keepAlive);
  if (isHead()) reply.body() = {};
  _connection->writeShared(std::make_shared<SharedReply>(std::move(reply)), keepAlive);
}

void SessionExchange::sendFile(http::response<http::empty_body> head, beast::file file) {
  if (_replied) return;
  _replied = true;
  const bool keepAlive = keepConnection();
  logRequest(_stamp, head.result_int());
  // Whatever the file holds by the end, the client is told its length now: a whole file is
  // sent up to the size it had when opened, and one that shrinks is cut short.
  if (!head.has_content_length()) {
    beast::error_code ec;
    const std::uint64_t size = file.size(ec);
    const std::uint64_t at = ec ? 0 : file.pos(ec);
    if (ec) return _connection->close();
    head.content_length(size - std::min(at, size));
  }
  if (isHead()) {
    auto reply = std::make_shared<StringReply>(std::move(head.base()));
    dressReply(*reply, _header.version(), true, keepAlive);
    return _connection->write(std::move(reply), keepAlive);
  }
  head.version(_header.version());
  addCommonHeaders(head);
  head.keep_alive(keepAlive);
  _connection->writeFile(std::move(head), std::move(file), keepAlive);
}

void SessionExchange::sendStream(http::response<http::empty_body> head,
                                 std::shared_ptr<BodySource> source) {
  if (_replied) return;
  _replied = true;
  // HTTP/1.0 gets the body without a transfer coding: its end is the connection's.
  const bool keepAlive = keepConnection() && _header.version() >= 11;
  logRequest(_stamp, head.result_int());
  head.version(_header.version());
  // HEAD: the head that GET would send, without its body.
  if (isHead()) source.reset();
  addCommonHeaders(head);
  head.keep_alive(keepAlive);
  _connection->writeStream(std::move(head), std::move(source), keepAlive);
}

void SessionExchange::fail(std::exception_ptr error) {
  // The reply is under way: all that is left is to cut it short.
  if (_replied) return _connection->close();
  // The handler failed because the body could not be read: the client's fault, not ours.
  if (_badFraming) return refuse(Refusal::badRequest);
  logFailure(_stamp, error);
  finish(std::make_shared<StringReply>(internalError(_header.version())), true);
}

void SessionExchange::post(std::function<void()> f) {
  net::post(_connection->executor(), std::move(f));
}

// A reply sent before the body was read to its end closes the connection: the rest of the
// body is never read.
bool SessionExchange::keepConnection() const {
  return _keepAlive && !_badFraming && _connection->bodyDone();
}

void SessionExchange::finish(std::shared_ptr<StringReply> reply, bool alreadyLogged) {
  if (_replied) return;
  // RFC 9112 §6.3: a body whose framing broke gets 400 and the connection's end, whatever the
  // handler made of it.
  if (_badFraming && reply->result() != http::status::bad_request) {
    reply = std::make_shared<StringReply>(refusal(Refusal::badRequest, _header.version()));
  }
  _replied = true;
  const bool keepAlive = keepConnection();
  dressReply(*reply, _header.version(), isHead(), keepAlive);
  if (!alreadyLogged) logRequest(_stamp, reply->result_int());
  if (!_refreshPending) return _connection->write(std::move(reply), keepAlive);
  _held = [connection = _connection, reply = std::move(reply), keepAlive]() mutable {
    connection->write(std::move(reply), keepAlive);
  };
  _refreshTimer.emplace(_connection->executor(), kRefreshWait);
  _refreshTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->refreshSent();
  });
}

void SessionExchange::refreshSent() {
  _refreshPending = false;
  if (!_held) return;
  auto write = std::move(_held);
  _held = nullptr;
  if (_refreshTimer) _refreshTimer->cancel();
  write();
}

}  // namespace pelmar::web
