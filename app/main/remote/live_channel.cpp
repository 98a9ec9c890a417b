/*
 * Runs one WebSocket connection on its own io_context and thread: open() posts start, which
 * resolves, connects and handshakes under one deadline, then loops reads. Results reach the UI
 * thread as queued calls that check the channel's state, so late ones after close or abort do
 * nothing; finish() ends once and queues ended().
 */
#include "main/remote/live_channel.h"

#include <QMetaObject>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <string>
#include <thread>

namespace pelmar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Everything here but `owner` is touched on the worker thread only. Handlers hold a plain
// pointer: the thread is joined, and the handlers left in the queue dropped unrun, before the
// connection goes.
struct LiveChannel::Connection {
  explicit Connection(LiveChannel* channel) : owner(channel) {}

  // Stopping the context first lets run() return, so the join does not wait on pending operations;
  // handlers still queued are never run.
  ~Connection() {
    io.stop();
    if (worker.joinable()) {
      worker.join();
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void toUi(std::function<void(LiveChannel*)> call) {
    LiveChannel* target = owner;
    // Queued onto the LiveChannel's thread; Qt drops such a call if the object is deleted before
    // it is delivered.
    QMetaObject::invokeMethod(
        target, [target, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
  }

  void start(const std::string& host, const std::string& port, std::string hostHeader,
             std::string target, std::chrono::milliseconds timeout) {
    deadline.expires_after(timeout);
    deadline.async_wait([this](beast::error_code error) {
      // Acts only when the handshake has not completed in time; a cancelled or late wait does
      // nothing.
      if (!error && !opened) {
        finish();
      }
    });
    // The handshake and close are bounded by `timeout`; an open connection has no idle limit and
    // sends no keep-alive pings.
    ws.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
    ws.read_message_max(kMaxMessage);
    resolver.async_resolve(
        host, port,
        [this, hostHeader = std::move(hostHeader), target = std::move(target)](
            beast::error_code error, const tcp::resolver::results_type& results) mutable {
          // `done` may have been set by the deadline or a close while this step was pending, so
          // each step checks it before going on.
          if (error || done) {
            finish();
            return;
          }
          beast::get_lowest_layer(ws).async_connect(
              results, [this, hostHeader = std::move(hostHeader), target = std::move(target)](
                           beast::error_code error, const tcp::endpoint&) {
                if (error || done) {
                  finish();
                  return;
                }
                ws.async_handshake(hostHeader, target, [this](beast::error_code error) {
                  if (error || done) {
                    finish();
                    return;
                  }
                  opened = true;
                  deadline.cancel();
                  toUi([](LiveChannel* channel) {
                    // The UI side may already be Closing or Closed; only Connecting moves to Open.
                    if (channel->_state == State::Connecting) {
                      channel->_state = State::Open;
                      emit channel->connected();
                    }
                  });
                  read();
                });
              });
        });
  }

  void read() {
    ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
      if (error || done) {
        finish();  // the share's close frame too: it has been answered by then
        return;
      }
      // Binary messages are read and dropped.
      if (ws.got_text()) {
        const std::string text = beast::buffers_to_string(buffer.data());
        toUi([message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))](
                 LiveChannel* channel) {
          if (channel->_state == State::Open) {
            emit channel->textMessageReceived(message);
          }
        });
      }
      buffer.consume(buffer.size());
      read();
    });
  }

  void close() {
    if (done) {
      return;
    }
    // Before the handshake there is no WebSocket to send a close frame on, so the connection just
    // ends.
    if (!opened) {
      finish();
      return;
    }
    if (closing) {
      return;
    }
    closing = true;
    // finish runs whatever the outcome of the close.
    ws.async_close(websocket::close_code::normal, [this](beast::error_code) { finish(); });
  }

  // Ends the connection once: what is still on its way stops, the UI hears of it.
  void finish() {
    if (done) {
      return;
    }
    done = true;
    deadline.cancel();
    resolver.cancel();
    // Closing the socket makes any pending read or connect complete with an error, whose handler
    // then returns on `done`.
    beast::get_lowest_layer(ws).close();
    toUi([](LiveChannel* channel) { channel->ended(); });
  }

  LiveChannel* owner;
  // Declared first: it outlives the objects that work on it.
  asio::io_context io{1};
  tcp::resolver resolver{io};
  asio::steady_timer deadline{io};
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  bool opened = false;
  bool closing = false;
  bool done = false;
  std::thread worker;
};

LiveChannel::LiveChannel(QObject* parent) : QObject(parent) {}

// The worker is joined before the object goes, so nothing is posted to it afterwards, and
// what was posted and not yet delivered is dropped with it.
LiveChannel::~LiveChannel() = default;

void LiveChannel::open(const QUrl& address, std::chrono::milliseconds timeout) {
  if (_state != State::Idle) {
    return;
  }
  _state = State::Connecting;
  // Made even for an address refused below, so close() and abort() while Connecting find one.
  _connection = std::make_unique<Connection>(this);
  if (address.scheme() != QLatin1String("ws") || address.host().isEmpty()) {
    // Queued so that disconnected() comes after open() returns, not during it.
    QMetaObject::invokeMethod(this, &LiveChannel::ended, Qt::QueuedConnection);
    return;
  }
  QString target = address.path(QUrl::FullyEncoded);
  if (target.isEmpty()) {
    target = QStringLiteral("/");
  }
  if (address.hasQuery()) {
    target += QLatin1Char('?') + address.query(QUrl::FullyEncoded);
  }
  Connection* connection = _connection.get();
  // Posted before the thread starts, so start is the first work the thread runs; the values go
  // over as std::string copies.
  asio::post(
      connection->io,
      [connection, host = address.host(QUrl::FullyEncoded).toStdString(),
       port = std::to_string(address.port(80)),
       hostHeader = address.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toStdString(),
       target = target.toStdString(), timeout]() mutable {
        connection->start(host, port, std::move(hostHeader), std::move(target), timeout);
      });
  connection->worker = std::thread([connection] { connection->io.run(); });
}

void LiveChannel::close() {
  if (_state != State::Connecting && _state != State::Open) {
    return;
  }
  _state = State::Closing;
  Connection* connection = _connection.get();
  asio::post(connection->io, [connection] { connection->close(); });
}

void LiveChannel::abort() {
  if (_state == State::Idle || _state == State::Closed) {
    return;
  }
  // Resetting stops and joins the worker, dropping what it had queued; ended() then emits at once.
  _connection.reset();
  ended();
}

void LiveChannel::ended() {
  // disconnected() is emitted only once, whichever of finish or abort gets here first.
  if (_state == State::Closed) {
    return;
  }
  _state = State::Closed;
  emit disconnected();
}

}  // namespace pelmar
