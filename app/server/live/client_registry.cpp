/*
 * Keeps the live-update sessions in a vector that add, remove, broadcast and farewell touch only
 * inside handlers posted to one strand, so calls from any thread are serialized. count blocks its
 * caller until that strand answers, while clearStopped changes the list directly.
 */
#include "server/live/client_registry.h"

#include "server/live/websocket_session.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>

namespace pelmar::web {

namespace net = boost::asio;

ClientRegistry::ClientRegistry(net::io_context& ioc) : _strand(net::make_strand(ioc)) {}

void ClientRegistry::add(std::shared_ptr<WebSocketSession> client) {
  net::post(_strand, [this, client = std::move(client)]() mutable {
    _clients.push_back(std::move(client));
  });
}

void ClientRegistry::remove(const WebSocketSession* client) {
  net::post(_strand, [this, client] {
    // Matches by address: a session that is not in the list leaves it unchanged, and only the
    // first match is erased.
    auto it = std::find_if(_clients.begin(), _clients.end(),
                           [client](const auto& c) { return c.get() == client; });
    if (it != _clients.end()) _clients.erase(it);
  });
}

namespace {

// Runs its callback when the last connection holding it lets go.
struct SentNotice {
  std::function<void()> sent;
  ~SentNotice() {
    if (sent) sent();
  }
};

}  // namespace

void ClientRegistry::broadcast(std::string message, std::function<void()> sent) {
  auto shared = std::make_shared<const std::string>(std::move(message));
  net::post(_strand, [this, shared, sent = std::move(sent)]() mutable {
    // With no clients, notice is released when this handler ends, so sent then runs here on the
    // strand.
    std::shared_ptr<SentNotice> notice;
    if (sent) {
      notice = std::make_shared<SentNotice>();
      notice->sent = std::move(sent);
    }
    auto copy = _clients;
    for (const auto& client : copy) client->send(shared, notice);
  });
}

void ClientRegistry::farewell(std::string message) {
  auto shared = std::make_shared<const std::string>(std::move(message));
  net::post(_strand, [this, shared] {
    auto copy = _clients;
    for (const auto& client : copy) client->sendLast(shared);
  });
}

std::size_t ClientRegistry::count() {
  std::promise<std::size_t> result;
  auto future = result.get_future();
  // Capturing result by reference holds because future.get below keeps this frame alive until the
  // value is set.
  net::post(_strand, [this, &result] { result.set_value(_clients.size()); });
  return future.get();
}

void ClientRegistry::clearStopped() {
  _clients.clear();
}

}  // namespace pelmar::web
