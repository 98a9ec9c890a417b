#pragma once

#include "server/net/exchange.h"
#include "server/net/request_log.h"
#include "server/net/server_context.h"
#include "server/routes/replies.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmar::web {

// What an exchange needs of the connection that its request came on, and nothing more.
class ExchangeConnection {
 public:
  virtual ~ExchangeConnection() = default;

  // Waits, holding no buffer, until body bytes can be read; `ready` tells how many are there
  // already (at least one, unless the client has gone). A body that stops arriving for the
  // server's body time limit ends with beast::error::timeout. When bytes are there already,
  // `handler` runs before awaitBody returns.
  using ReadyHandler = std::function<void(boost::beast::error_code ec, std::size_t ready)>;
  virtual void awaitBody(ReadyHandler handler) = 0;
  // Reads the next piece of the request body into `into`; `got` bytes of it were filled.
  using PieceHandler = std::function<void(boost::beast::error_code ec, std::size_t got)>;
  virtual void readBodyPiece(std::span<char> into, PieceHandler handler) = 0;
  // Writes the interim "100 Continue" that a client waits for before it sends its body.
  virtual void sendContinue(std::function<void(boost::beast::error_code ec)> then) = 0;
  virtual bool bodyDone() const = 0;
  // Ends a body wait or read under way: its handler gets operation_aborted at once.
  virtual void cancelBodyRead() = 0;

  // Writes a dressed reply, then reads the next request or closes.
  virtual void write(std::shared_ptr<StringReply> reply, bool keepAlive) = 0;
  virtual void writeFile(boost::beast::http::response<boost::beast::http::empty_body> head,
                         boost::beast::file file, bool keepAlive) = 0;
  virtual void writeStream(boost::beast::http::response<boost::beast::http::empty_body> head,
                           std::shared_ptr<BodySource> source, bool keepAlive) = 0;
  virtual void writeShared(std::shared_ptr<SharedReply> reply, bool keepAlive) = 0;
  // Ends the connection: a reply under way is cut short.
  virtual void close() = 0;
  // The exchange of `stamp` ended without a reply: the connection owes its client a 500.
  virtual void unanswered(RequestStamp stamp, unsigned version, bool keepAlive) = 0;

  // The connection's strand: every callback of the exchange runs there.
  virtual boost::asio::any_io_executor executor() = 0;
  // The client's address, dotted; empty once the connection is gone.
  virtual std::string peerAddress() const = 0;
};

// The Exchange handed to a route handler for one request of an HTTP connection.
class SessionExchange final : public Exchange,
                              public std::enable_shared_from_this<SessionExchange> {
 public:
  SessionExchange(std::shared_ptr<ExchangeConnection> connection, ServerContext& context,
                  RequestStamp stamp, boost::beast::http::request_header<> header, bool keepAlive,
                  std::string path, std::string query);
  ~SessionExchange() override;

  std::string_view method() const override { return _stamp.method; }
  std::string_view path() const override { return _path; }
  std::string_view query() const override { return _query; }
  const boost::beast::http::fields& headers() const override { return _header; }
  const std::string& sharedRoot() const override { return _root; }
  std::string interfacePage() override;
  std::string interfacePageGzipped() override;
  ListingCache& listings() override { return _context.listings; }

  void readChunk(ChunkHandler handler) override;
  void cancelRead() override;
  void readBody(BodyHandler handler) override;
  void offload(std::function<void()> work,
               std::function<void(std::exception_ptr error)> done) override;
  void offloadHelper(std::function<void()> task) override;
  unsigned offloadThreads() const override;
  void postBack(std::function<void()> task) override;
  void broadcastRefresh() override;
  void notifyChanged() override;
  void reportActivity(Activity activity) override;

  void refuse(Refusal why) override;
  void sendFailure(std::string_view description) override;
  void sendJson(boost::beast::http::status status, std::string json) override;
  void send(StringReply reply) override;
  void sendShared(SharedReply reply) override;
  void sendFile(boost::beast::http::response<boost::beast::http::empty_body> head,
                boost::beast::file file) override;
  void sendStream(boost::beast::http::response<boost::beast::http::empty_body> head,
                  std::shared_ptr<BodySource> source) override;
  void fail(std::exception_ptr error) override;

  // Runs a piece of handler code; what it throws becomes the generic 500.
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      fail(std::current_exception());
    }
  }

 private:
  void post(std::function<void()> f);
  bool keepConnection() const;
  bool isHead() const { return _stamp.method == "HEAD"; }
  void readBodyInto(const std::shared_ptr<std::string>& body, BodyHandler handler);
  void finish(std::shared_ptr<StringReply> reply, bool alreadyLogged);
  void refreshSent();

  std::shared_ptr<ExchangeConnection> _connection;
  ServerContext& _context;
  RequestStamp _stamp;
  boost::beast::http::request_header<> _header;
  bool _keepAlive;  // what the request asked for
  std::string _path;
  std::string _query;
  std::string _root;
  bool _replied = false;
  bool _continueOwed = false;  // the client waits for "100 Continue" before its body
  bool _badFraming = false;    // the body's chunked framing broke: the reply is a 400
  // Pieces, in turn: the next ones are read while the earlier ones are still being stored.
  std::array<std::vector<char>, kChunksHeld> _chunks;
  std::size_t _nextChunk = 0;
  bool _refreshPending = false;
  std::function<void()> _held;
  std::optional<boost::asio::steady_timer> _refreshTimer;
};

}  // namespace pelmar::web
