/*
 * Runs a Boost.Beast websocket client on its own io_context thread; the test thread reaches it
 * only through the shared State. The constructor connects in a coroutine and waits on its future,
 * then starts a read loop that queues each message with its arrival time under the mutex and wakes
 * waiters, which next, waitEnded and closeCode rely on. Stream operations are posted or spawned
 * onto the io thread, so only that thread touches the stream.
 */
#include "support/ws_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace pelmar::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WsClient::State {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Message> messages;
  std::optional<Clock::time_point> ended;
  std::optional<int> closeCode;
  // Keeps the thread alive after the connection ended, so that later calls still complete.
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(ioc);
};

namespace {

net::awaitable<void> connectTask(websocket::stream<beast::tcp_stream>& ws, int port,
                                 std::string target) {
  auto& socket = beast::get_lowest_layer(ws);
  // Bounds the connect only; expires_never afterwards keeps the stream's timer from cutting the
  // open channel.
  socket.expires_after(std::chrono::seconds(30));
  co_await socket.async_connect(
      tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
      net::use_awaitable);
  socket.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  // No idle limit and no pings, so a long silence leaves the channel open.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), target, net::use_awaitable);
}

}  // namespace

WsClient::WsClient(int port, std::string target) : _state(std::make_shared<State>()) {
  auto state = _state;
  auto connected =
      net::co_spawn(state->ioc, connectTask(state->ws, port, std::move(target)), net::use_future);
  // Reading starts once the handshake is done; the thread runs until the connection ends.
  _thread = std::thread([state] { state->ioc.run(); });
  try {
    connected.get();
  } catch (...) {
    // Ending run and joining before the rethrow matters: a joinable std::thread destroyed during
    // the throw would terminate the process.
    state->guard.reset();
    _thread.join();
    throw;
  }
  net::co_spawn(
      state->ioc,
      [state]() -> net::awaitable<void> {
        beast::flat_buffer buffer;
        for (;;) {
          auto [ec, n] = co_await state->ws.async_read(buffer, net::as_tuple(net::use_awaitable));
          auto now = Clock::now();
          std::lock_guard lock(state->mutex);
          if (ec) {
            // Only a close frame yields closed; an abort or a reset ends the loop with closeCode
            // left empty.
            if (ec == websocket::error::closed) state->closeCode = state->ws.reason().code;
            state->ended = now;
            state->changed.notify_all();
            co_return;
          }
          state->messages.push_back({beast::buffers_to_string(buffer.data()), now});
          buffer.clear();
          state->changed.notify_all();
        }
      },
      net::detached);
}

WsClient::~WsClient() {
  abort();
  // abort ends the pending read; once the guard is gone, run returns when that and any other work
  // has finished, and join waits for it.
  net::post(_state->ioc, [state = _state] { state->guard.reset(); });
  if (_thread.joinable()) _thread.join();
}

std::optional<WsClient::Message> WsClient::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(_state->mutex);
  // Messages queued before the call come back at once; a timeout with the queue still empty gives
  // nothing.
  if (!_state->changed.wait_for(lock, limit, [&] { return !_state->messages.empty(); })) {
    return std::nullopt;
  }
  auto message = std::move(_state->messages.front());
  _state->messages.pop_front();
  return message;
}

bool WsClient::silentFor(std::chrono::milliseconds quiet) {
  // Takes any message that arrives, so it does not merely peek.
  return !next(quiet).has_value();
}

std::optional<WsClient::Clock::time_point> WsClient::waitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(_state->mutex);
  _state->changed.wait_for(lock, limit, [&] { return _state->ended.has_value(); });
  return _state->ended;
}

std::optional<int> WsClient::closeCode() {
  std::lock_guard lock(_state->mutex);
  return _state->closeCode;
}

void WsClient::send(std::string text) {
  auto done = net::co_spawn(
      _state->ioc,
      [state = _state, text = std::move(text)]() -> net::awaitable<void> {
        state->ws.text(true);
        co_await state->ws.async_write(net::buffer(text), net::use_awaitable);
      },
      net::use_future);
  // get blocks until the frame is written and rethrows a write error.
  done.get();
}

void WsClient::close() {
  auto done = net::co_spawn(
      _state->ioc,
      [state = _state]() -> net::awaitable<void> {
        auto [ec] = co_await state->ws.async_close(websocket::close_code::normal,
                                                   net::as_tuple(net::use_awaitable));
      },
      net::use_future);
  // The close error is ignored and the wait capped at 20 s, so closing an ended connection neither
  // throws nor hangs.
  done.wait_for(std::chrono::seconds(20));
}

void WsClient::abort() {
  net::post(_state->ioc, [state = _state] {
    beast::error_code ec;
    beast::get_lowest_layer(state->ws).socket().close(ec);
  });
}

}  // namespace pelmar::testing
