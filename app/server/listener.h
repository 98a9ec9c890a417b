#pragma once

#include "server/server_context.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace pelmar::web {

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
