#include "server/net/listener.h"

#include "server/net/connection_gate.h"
#include "server/net/descriptor_limit.h"
#include "server/net/http_session.h"
#include "server/net/timeouts.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>

namespace pelmar::web {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& ioc, std::vector<net::io_context*> lanes, unsigned short port,
                   ServerContext& context)
    : _lanes(std::move(lanes)),
      _acceptor(net::make_strand(ioc)),
      _context(context),
      _retryTimer(_acceptor.get_executor()) {
  tcp::endpoint endpoint(net::ip::address_v4::any(), port);
  _acceptor.open(endpoint.protocol());
#ifdef _WIN32
  // On Windows SO_REUSEADDR would let another listener take the same port; exclusive use makes
  // a port held by another program (or another copy of the application) count as taken.
  using ExclusiveUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  _acceptor.set_option(ExclusiveUse(true));
#else
  // Lets a restarted share take its port back from connections still in TIME_WAIT; on this
  // platform it never lets two listeners share a port.
  _acceptor.set_option(net::socket_base::reuse_address(true));
#endif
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
    self->_retryTimer.cancel();
  });
}

void Listener::doAccept() {
  net::io_context& lane = *_lanes[_nextLane];
  _nextLane = (_nextLane + 1) % _lanes.size();
  _acceptor.async_accept(net::make_strand(lane),
                         beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code ec, tcp::socket socket) {
  if (!_acceptor.is_open()) return;
  if (ec && isOutOfDescriptors(ec)) return retryLater();
  _retryDelay = {};
  // Any other failure concerns that one connection (reset before it was taken): go on.
  if (!ec) admit(std::move(socket));
  doAccept();
}

// A connection over a cap is closed at once, before anything of it is read: answering it
// would cost what the cap is there to save.
void Listener::admit(tcp::socket socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone already
  auto ticket = _context.gate.admit(remote.address());
  if (!ticket) {
    socket.close(ec);
    return;
  }
  std::make_shared<HttpSession>(std::move(socket), _context, std::move(ticket))->run();
}

// Out of descriptors: the connection waits in the listen queue until a session ends and
// frees one. Trying again at once would spin on the same failure.
void Listener::retryLater() {
  _retryDelay =
      _retryDelay == decltype(_retryDelay){}
          ? std::chrono::steady_clock::duration(kAcceptRetryFirst)
          : std::min<std::chrono::steady_clock::duration>(_retryDelay * 2, kAcceptRetryLongest);
  _retryTimer.expires_after(_retryDelay);
  _retryTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->_acceptor.is_open()) return;
    self->doAccept();
  });
}

}  // namespace pelmar::web
