#pragma once

#include "server/net/server_context.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace pelmar::web {

// Accepts connections on 0.0.0.0 and gives each its own session on its own strand, within the
// caps of the server's ConnectionGate. It never stops accepting: when the process runs out of
// descriptors it waits a moment (longer each time) and tries again.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds; throws boost::system::system_error when the port cannot be had. Accepts on `ioc`;
  // the connections go to `lanes` in turn, each to live on that io_context alone.
  Listener(boost::asio::io_context& ioc, std::vector<boost::asio::io_context*> lanes,
           unsigned short port, ServerContext& context);

  unsigned short port() const;
  void run();
  void close();

 private:
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void admit(boost::asio::ip::tcp::socket socket);
  void retryLater();

  std::vector<boost::asio::io_context*> _lanes;
  std::size_t _nextLane = 0;
  boost::asio::ip::tcp::acceptor _acceptor;
  ServerContext& _context;
  boost::asio::steady_timer _retryTimer;
  std::chrono::steady_clock::duration _retryDelay{};
};

}  // namespace pelmar::web
