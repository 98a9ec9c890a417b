#pragma once

#include "server/replies.h"
#include "server/request_log.h"
#include "server/server_context.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar::web {

class SessionExchange;

// One HTTP connection: reads a request head, routes it, lets the handler read the body and
// answer, writes the reply and goes on with the next request (or hands the connection to the
// live-update channel). Everything runs on the connection's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext& context);

  void run();

 private:
  friend class SessionExchange;

  void doRead();
  void onReadHeader(boost::beast::error_code ec);
  void route(const RequestStamp& stamp);
  void upgrade();

  // Replies, used by the exchange.
  void writeReply(std::shared_ptr<StringReply> reply, bool keepAlive);
  void onWrite(bool keepAlive, boost::beast::error_code ec);
  void streamFile(
      std::shared_ptr<boost::beast::http::response<boost::beast::http::empty_body>> head,
      std::shared_ptr<boost::beast::file> file, bool keepAlive);
  void doSendBlock(std::shared_ptr<boost::beast::file> file, bool keepAlive);
#if defined(__linux__)
  // Zero-copy body: each chunk's data go from the page cache to the socket with sendfile.
  void doSendChunk(std::shared_ptr<boost::beast::file> file, bool keepAlive);
  void doSendFileData(std::shared_ptr<boost::beast::file> file, std::uint64_t left, bool keepAlive);
  std::uint64_t _fileOffset = 0;
  std::uint64_t _fileEnd = 0;
  std::optional<boost::asio::steady_timer> _sendTimer;
#endif
  void doClose();

  boost::beast::tcp_stream _stream;
  boost::beast::flat_buffer _buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> _parser;
  std::vector<char> _fileBlock;
  ServerContext& _context;
};

// Accepts connections on 0.0.0.0 and gives each its own session on its own strand.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds; throws boost::system::system_error when the port cannot be had.
  Listener(boost::asio::io_context& ioc, unsigned short port, ServerContext& context);

  unsigned short port() const;
  void run();
  void close();

 private:
  void doAccept();

  boost::asio::io_context& _ioc;
  boost::asio::ip::tcp::acceptor _acceptor;
  ServerContext& _context;
};

}  // namespace pelmar::web
