#pragma once

#include "server/net/connection_gate.h"
#include "server/net/server_context.h"
#include "server/net/session_exchange.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace pelmar::web {

// One HTTP connection: reads a request head, checks the host it names, routes it, lets the
// handler read the body and answer through its exchange, writes the reply and goes on with
// the next request (or hands the connection to the live-update channel). Everything runs on
// the connection's strand.
class HttpSession final : public ExchangeConnection,
                          public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext& context,
              ConnectionGate::Ticket ticket);

  void run();

  // What the exchange of the current request uses.
  void awaitBody(ReadyHandler handler) override;
  void readBodyPiece(std::span<char> into, PieceHandler handler) override;
  void sendContinue(std::function<void(boost::beast::error_code ec)> then) override;
  bool bodyDone() const override;
  void cancelBodyRead() override;
  void write(std::shared_ptr<StringReply> reply, bool keepAlive) override;
  void writeFile(boost::beast::http::response<boost::beast::http::empty_body> head,
                 boost::beast::file file, bool keepAlive) override;
  void writeStream(boost::beast::http::response<boost::beast::http::empty_body> head,
                   std::shared_ptr<BodySource> source, bool keepAlive) override;
  void writeShared(std::shared_ptr<SharedReply> reply, bool keepAlive) override;
  void close() override;
  void unanswered(RequestStamp stamp, unsigned version, bool keepAlive) override;
  boost::asio::any_io_executor executor() override;
  std::string peerAddress() const override;

 private:
  void waitForRequest();
  void doReadHead();
  void onReadHeader(boost::beast::error_code ec);
  void waitReadable(std::chrono::steady_clock::duration limit,
                    std::function<void(boost::beast::error_code ec)> then);
  std::size_t bytesReady();
  void readKnownLength(std::span<char> into, PieceHandler handler);
  void upgrade();
  void onWrite(bool keepAlive, boost::beast::error_code ec);
  void fail(boost::beast::error_code ec, const char* what);
  void doClose();

  boost::beast::tcp_stream _stream;
  boost::beast::flat_buffer _buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> _parser;
  // What is left to read of a body of known length, which the session reads itself (see
  // readKnownLength); nothing for a chunked body, which goes through the parser.
  std::optional<std::uint64_t> _bodyLeft;
  ServerContext& _context;
  ConnectionGate::Ticket _ticket;
  // Bounds a wait for the client's next bytes, which takes no buffer (see waitReadable).
  boost::asio::steady_timer _waitTimer;
  unsigned _waitId = 0;
  bool _waiting = false;
  bool _waitExpired = false;
};

}  // namespace pelmar::web
