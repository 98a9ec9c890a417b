#include "server/listener.h"

#include "server/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>

namespace pelmar::web {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& ioc, unsigned short port, ServerContext& context)
    : _ioc(ioc), _acceptor(net::make_strand(ioc)), _context(context) {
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
