#include "server/http_session.h"

#include "server/client_registry.h"
#include "server/host_names.h"
#include "server/routes.h"
#include "server/websocket_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <limits>
#include <stdexcept>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::minutes(5);  // between requests on one connection
constexpr auto kIoTimeout = std::chrono::minutes(2);    // for one read or write to progress
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kRefreshWait = std::chrono::seconds(1);
constexpr std::size_t kBodyChunk = 256 * 1024;
// Large enough that the per-block overhead vanishes, small enough that memory stays flat.
constexpr std::size_t kFileBlock = 1024 * 1024;

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isParseError(beast::error_code ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class SessionExchange final : public Exchange,
                              public std::enable_shared_from_this<SessionExchange> {
 public:
  SessionExchange(std::shared_ptr<HttpSession> session, RequestStamp stamp,
                  http::request_header<> header, bool keepAlive, std::string path,
                  std::string query, std::string root)
      : _session(std::move(session)),
        _stamp(std::move(stamp)),
        _header(std::move(header)),
        _keepAlive(keepAlive),
        _path(std::move(path)),
        _query(std::move(query)),
        _root(std::move(root)) {}

  ~SessionExchange() override {
    if (_replied || _session->_context.stopping) return;
    // A handler that let go of its request without answering still owes the client a reply.
    net::post(_session->_stream.get_executor(), [session = _session, stamp = _stamp,
                                                 header = _header, keepAlive = _keepAlive,
                                                 path = _path, query = _query,
                                                 root = _root]() mutable {
      auto again =
          std::make_shared<SessionExchange>(session, std::move(stamp), std::move(header), keepAlive,
                                            std::move(path), std::move(query), std::move(root));
      again->fail(std::make_exception_ptr(std::logic_error("the handler ended without a reply")));
    });
  }

  std::string_view method() const override { return _stamp.method; }
  std::string_view path() const override { return _path; }
  std::string_view query() const override { return _query; }
  const http::fields& headers() const override { return _header; }
  const std::string& sharedRoot() const override { return _root; }

  // Runs a piece of handler code; what it throws becomes the generic 500.
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void readChunk(ChunkHandler handler) override {
    auto& parser = *_session->_parser;
    if (_replied) {
      return post([handler] { handler(net::error::operation_aborted, {}, true); });
    }
    if (parser.is_done()) return post([handler] { handler({}, {}, true); });
    if (_chunk.empty()) _chunk.resize(kBodyChunk);
    parser.get().body().data = _chunk.data();
    parser.get().body().size = _chunk.size();
    // The read buffer is sized for request heads; left small, a body would arrive 512 bytes
    // per system call.
    if (_session->_buffer.capacity() < kBodyChunk) _session->_buffer.reserve(kBodyChunk);
    _session->_stream.expires_after(kIoTimeout);
    http::async_read(
        _session->_stream, _session->_buffer, parser,
        [self = shared_from_this(), handler = std::move(handler)](beast::error_code ec,
                                                                  std::size_t) {
          if (ec == http::error::need_buffer) ec = {};
          auto& p = *self->_session->_parser;
          std::size_t got = self->_chunk.size() - p.get().body().size;
          bool last = ec || p.is_done();
          self->guarded([&] { handler(ec, std::string_view(self->_chunk.data(), got), last); });
        });
  }

  void readBody(BodyHandler handler) override {
    auto body = std::make_shared<std::string>();
    readBodyInto(body, std::move(handler));
  }

  void offload(std::function<void()> work, std::function<void(std::exception_ptr)> done) override {
    net::post(_session->_context.blocking,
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

  // The reply waits until "refresh" has been handed to every live-update socket, so clients
  // hear of a change before its requester does; a client too slow to take it holds the reply
  // back for kRefreshWait at most.
  void broadcastRefresh() override {
    _refreshPending = true;
    _session->_context.clients.broadcast(
        "refresh", [self = shared_from_this()] { self->post([self] { self->refreshSent(); }); });
  }
  void notifyChanged() override {
    if (_session->_context.onChanged) _session->_context.onChanged();
  }

  void sendText(http::status status, std::string_view text) override {
    finish(std::make_shared<StringReply>(textReply(status, text, _header.version())), false);
  }

  void sendJson(http::status status, std::string json) override {
    finish(std::make_shared<StringReply>(jsonReply(status, std::move(json), _header.version())),
           false);
  }

  void send(StringReply reply) override {
    reply.prepare_payload();
    finish(std::make_shared<StringReply>(std::move(reply)), false);
  }

  void sendFile(http::response<http::empty_body> head, beast::file file) override {
    if (_replied) return;
    _replied = true;
    head.version(_header.version());
    addCommonHeaders(head);
    bool keepAlive = keepConnection();
    head.keep_alive(keepAlive);
    logRequest(_stamp, head.result_int());
    if (_stamp.method == "HEAD") {
      auto reply = std::make_shared<StringReply>(std::move(head.base()));
      reply->content_length(0);
      return _session->writeReply(std::move(reply), keepAlive);
    }
    head.chunked(true);
    _session->streamFile(std::make_shared<http::response<http::empty_body>>(std::move(head)),
                         std::make_shared<beast::file>(std::move(file)), keepAlive);
  }

  void fail(std::exception_ptr error) override {
    if (_replied) {
      // The reply is under way: all that is left is to cut it short.
      return _session->doClose();
    }
    logFailure(_stamp, error);
    finish(std::make_shared<StringReply>(
               plainReply(http::status::internal_server_error, kInternalError, _header.version())),
           true);
  }

 private:
  template <class F>
  void post(F&& f) {
    net::post(_session->_stream.get_executor(), std::forward<F>(f));
  }

  bool keepConnection() const { return _keepAlive && _session->_parser->is_done(); }

  void readBodyInto(std::shared_ptr<std::string> body, BodyHandler handler) {
    readChunk([self = shared_from_this(), body, handler = std::move(handler)](
                  beast::error_code ec, std::string_view data, bool last) mutable {
      body->append(data);
      if (!last) return self->readBodyInto(body, std::move(handler));
      handler(ec, ec ? std::string() : std::move(*body));
    });
  }

  void finish(std::shared_ptr<StringReply> reply, bool alreadyLogged) {
    if (_replied) return;
    _replied = true;
    reply->version(_header.version());
    addCommonHeaders(*reply);
    if (_stamp.method == "HEAD") {
      reply->body().clear();
      reply->content_length(0);
    }
    bool keepAlive = keepConnection();
    reply->keep_alive(keepAlive);
    if (!alreadyLogged) logRequest(_stamp, reply->result_int());
    if (!_refreshPending) return _session->writeReply(std::move(reply), keepAlive);
    _held = [session = _session, reply = std::move(reply), keepAlive]() mutable {
      session->writeReply(std::move(reply), keepAlive);
    };
    _refreshTimer.emplace(_session->_stream.get_executor(), kRefreshWait);
    _refreshTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->refreshSent();
    });
  }

  void refreshSent() {
    _refreshPending = false;
    if (!_held) return;
    auto write = std::move(_held);
    _held = nullptr;
    if (_refreshTimer) _refreshTimer->cancel();
    write();
  }

  std::shared_ptr<HttpSession> _session;
  RequestStamp _stamp;
  http::request_header<> _header;
  bool _keepAlive;
  std::string _path;
  std::string _query;
  std::string _root;
  bool _replied = false;
  std::vector<char> _chunk;
  bool _refreshPending = false;
  std::function<void()> _held;
  std::optional<net::steady_timer> _refreshTimer;
};

// ---------------------------------------------------------------------------------------------

HttpSession::HttpSession(tcp::socket&& socket, ServerContext& context)
    : _stream(std::move(socket)), _context(context) {}

void HttpSession::run() {
  net::dispatch(_stream.get_executor(),
                beast::bind_front_handler(&HttpSession::doRead, shared_from_this()));
}

// Waits for the next request head; the body is left to the handler.
void HttpSession::doRead() {
  _parser.emplace();
  _parser->header_limit(kHeaderLimit);
  _parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  _stream.expires_after(kIdleTimeout);
  http::async_read_header(
      _stream, _buffer, *_parser,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onReadHeader(ec); });
}

void HttpSession::onReadHeader(beast::error_code ec) {
  if (ec) {
    if (!isParseError(ec)) return doClose();
    auto reply =
        std::make_shared<StringReply>(plainReply(http::status::bad_request, kBadRequest, 11));
    addCommonHeaders(*reply);
    reply->keep_alive(false);
    return writeReply(std::move(reply), false);
  }

  auto& request = _parser->get();
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query =
      path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();

  RequestStamp stamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now(),
                     upperCased(request.method_string()), std::string(path)};
  if (!query.empty()) stamp.target += "?" + std::string(query);

  auto makeExchange = [&] {
    return std::make_shared<SessionExchange>(shared_from_this(), std::move(stamp), request.base(),
                                             request.keep_alive(), std::string(path),
                                             std::string(query), _context.root.get());
  };

  // RFC 9112 §3.2: an HTTP/1.1 request without Host, or any request with two, is malformed.
  const std::size_t hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) {
    return makeExchange()->send(plainReply(http::status::bad_request, kBadRequest, 11));
  }
  // Only this machine's addresses and names are answered, on every route: see HostNames.
  if (hosts == 1 && !_context.hosts.allows(request[http::field::host])) {
    logRefusedHost(stamp, request[http::field::host]);
    return makeExchange()->sendText(http::status::forbidden, kHostRefused);
  }

  const Route* found = findRoute(stamp.method, path);
  if (found != nullptr && found->handler == nullptr && !refuseUpgrade(request.base())) {
    return upgrade();  // no log line for the live-update channel
  }

  auto exchange = makeExchange();
  if (found == nullptr) return exchange->sendText(http::status::not_found, kRouteNotFound);
  if (found->handler == nullptr) return exchange->send(*refuseUpgrade(request.base()));
  exchange->guarded([&] { found->handler(exchange); });
}

// Hands the connection over to the live-update channel.
void HttpSession::upgrade() {
  http::request<http::empty_body> request(std::move(_parser->get().base()));
  std::make_shared<WebSocketSession>(std::move(_stream), _context.clients)->run(std::move(request));
}

void HttpSession::writeReply(std::shared_ptr<StringReply> reply, bool keepAlive) {
  _stream.expires_after(kIoTimeout);
  http::async_write(_stream, *reply,
                    [self = shared_from_this(), reply, keepAlive](
                        beast::error_code ec, std::size_t) { self->onWrite(keepAlive, ec); });
}

void HttpSession::onWrite(bool keepAlive, beast::error_code ec) {
  if (ec || !keepAlive) return doClose();
  doRead();
}

// Sends the head, then the file block by block: the next block is read only once the
// previous one has left, so memory stays at one block whatever the file's size.
void HttpSession::streamFile(std::shared_ptr<http::response<http::empty_body>> head,
                             std::shared_ptr<beast::file> file, bool keepAlive) {
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
  _stream.expires_after(kIoTimeout);
  http::async_write_header(_stream, *serializer,
                           [self = shared_from_this(), head, serializer, file, keepAlive](
                               beast::error_code ec, std::size_t) {
                             if (ec) return self->doClose();
#if defined(__linux__)
                             beast::error_code sizeError;
                             self->_fileOffset = 0;
                             self->_fileEnd = file->size(sizeError);
                             if (sizeError) return self->doClose();
                             self->doSendChunk(file, keepAlive);
#else
                             self->doSendBlock(file, keepAlive);
#endif
                           });
}

#if defined(__linux__)
// One chunk of at most kFileBlock bytes: its size line, then its data straight from the file.
void HttpSession::doSendChunk(std::shared_ptr<beast::file> file, bool keepAlive) {
  const std::uint64_t n = std::min<std::uint64_t>(_fileEnd - _fileOffset, kFileBlock);
  _stream.expires_after(kIoTimeout);
  if (n == 0) {
    return net::async_write(
        _stream, http::make_chunk_last(),
        [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
          self->onWrite(keepAlive, ec);
        });
  }
  net::async_write(
      _stream, http::chunk_header(n),
      [self = shared_from_this(), file, n, keepAlive](beast::error_code ec, std::size_t) {
        if (ec) return self->doClose();
        self->doSendFileData(file, n, keepAlive);
      });
}

void HttpSession::doSendFileData(std::shared_ptr<beast::file> file, std::uint64_t left,
                                 bool keepAlive) {
  auto& socket = _stream.socket();
  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) return doClose();
  while (left > 0) {
    auto offset = static_cast<off_t>(_fileOffset);
    const ssize_t sent = ::sendfile(socket.native_handle(), file->native_handle(), &offset,
                                    static_cast<std::size_t>(left));
    if (sent > 0) {
      _fileOffset += static_cast<std::uint64_t>(sent);
      left -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is full: wait until the client drains it, for kIoTimeout at most.
      if (!_sendTimer) _sendTimer.emplace(_stream.get_executor());
      _sendTimer->expires_after(kIoTimeout);
      _sendTimer->async_wait([self = shared_from_this()](beast::error_code timerError) {
        // Ends the wait below, which then closes the connection once.
        if (!timerError) self->_stream.socket().cancel();
      });
      return socket.async_wait(tcp::socket::wait_write, [self = shared_from_this(), file, left,
                                                         keepAlive](beast::error_code waitError) {
        self->_sendTimer->cancel();
        if (waitError) return self->doClose();
        self->doSendFileData(file, left, keepAlive);
      });
    }
    if (sent < 0 && errno == EINTR) continue;
    // A read error, or a file that shrank after its head left: the transfer is cut short.
    return doClose();
  }
  _stream.expires_after(kIoTimeout);
  net::async_write(_stream, http::chunk_crlf(),
                   [self = shared_from_this(), file, keepAlive](beast::error_code ec, std::size_t) {
                     if (ec) return self->doClose();
                     self->doSendChunk(file, keepAlive);
                   });
}
#endif

void HttpSession::doSendBlock(std::shared_ptr<beast::file> file, bool keepAlive) {
  if (_fileBlock.empty()) _fileBlock.resize(kFileBlock);
  beast::error_code ec;
  std::size_t n = file->read(_fileBlock.data(), _fileBlock.size(), ec);
  // A read error after the head has left can only cut the transfer short.
  if (ec) return doClose();
  _stream.expires_after(kIoTimeout);
  if (n == 0) {
    return net::async_write(
        _stream, http::make_chunk_last(),
        [self = shared_from_this(), keepAlive](beast::error_code ec2, std::size_t) {
          self->onWrite(keepAlive, ec2);
        });
  }
  net::async_write(
      _stream, http::make_chunk(net::buffer(_fileBlock.data(), n)),
      [self = shared_from_this(), file, keepAlive](beast::error_code ec2, std::size_t) {
        if (ec2) return self->doClose();
        self->doSendBlock(file, keepAlive);
      });
}

// Half-closes, then reads and drops what the client still sends for a moment, so that an
// early reply is not lost to a reset caused by unread request data.
void HttpSession::doClose() {
  beast::error_code ec;
  _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  auto drain = std::make_shared<std::array<char, 16 * 1024>>();
  _stream.expires_after(kLingerTimeout);
  struct Drainer {
    std::shared_ptr<HttpSession> self;
    std::shared_ptr<std::array<char, 16 * 1024>> buffer;
    void operator()(beast::error_code ec = {}, std::size_t = 0) {
      if (ec) return;
      self->_stream.async_read_some(net::buffer(*buffer), std::move(*this));
    }
  };
  Drainer{shared_from_this(), drain}();
}

// ---------------------------------------------------------------------------------------------

Listener::Listener(net::io_context& ioc, unsigned short port, ServerContext& context)
    : _ioc(ioc), _acceptor(net::make_strand(ioc)), _context(context) {
  tcp::endpoint endpoint(net::ip::address_v4::any(), port);
  _acceptor.open(endpoint.protocol());
  // Lets a restarted share take its port back from connections still in TIME_WAIT; on this
  // platform it never lets two listeners share a port.
  _acceptor.set_option(net::socket_base::reuse_address(true));
  _acceptor.bind(endpoint);
  _acceptor.listen(net::socket_base::max_listen_connections);
}

unsigned short Listener::port() const {
  return _acceptor.local_endpoint().port();
}

void Listener::run() {
  net::dispatch(_acceptor.get_executor(),
                beast::bind_front_handler(&Listener::doAccept, shared_from_this()));
}

void Listener::close() {
  net::post(_acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->_acceptor.close(ec);
  });
}

void Listener::doAccept() {
  _acceptor.async_accept(net::make_strand(_ioc), [self = shared_from_this()](beast::error_code ec,
                                                                             tcp::socket socket) {
    if (!self->_acceptor.is_open()) return;
    if (!ec) std::make_shared<HttpSession>(std::move(socket), self->_context)->run();
    self->doAccept();
  });
}

}  // namespace pelmar::web
