#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::web {

class WebSocketSession;

// The live-update connections, in the order they were accepted. The list is touched only on
// its own strand; broadcasts copy it there and send outside it.
class ClientRegistry {
 public:
  explicit ClientRegistry(boost::asio::io_context& ioc);

  void add(std::shared_ptr<WebSocketSession> client);
  void remove(const WebSocketSession* client);
  // Queues `message` on every connection; one that fails does not stop the others. `sent`, when
  // given, runs (on a server thread) once every connection has written or dropped it.
  void broadcast(std::string message, std::function<void()> sent = {});
  // Queues `message` as the last frame of every connection, each then closed as going away.
  void farewell(std::string message);
  // Waits for the strand; only from outside the server threads.
  std::size_t count();
  // Once the server threads are joined: drops every connection.
  void clearStopped();

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> _strand;
  std::vector<std::shared_ptr<WebSocketSession>> _clients;
};

}  // namespace pelmar::web
