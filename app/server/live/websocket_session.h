#pragma once

#include "server/live/handshake_filter_stream.h"
#include "server/net/connection_gate.h"
#include "server/routes/replies.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace pelmar::web {

class ClientRegistry;

// The refusal page for an upgrade request to the live-update channel that is not a valid
// RFC 6455 handshake, or nothing when the request may be accepted.
std::optional<StringReply> refuseUpgrade(const boost::beast::http::request_header<>& request);

// One live-update connection: accepted, added to the registry, then it only reads (and
// ignores) what the client sends and writes the messages queued by broadcasts. A client that
// stays silent is pinged, and dropped when it does not answer within the idle time limit; one
// that stops reading is dropped once kMaxQueuedMessages wait behind a frame that it has not
// taken for kLiveUpdateWriteStall.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::beast::tcp_stream&& stream, ClientRegistry& registry,
                   ConnectionGate::Ticket ticket, std::chrono::steady_clock::duration idleTimeout);

  // Answers the handshake with 101 and joins the registry.
  void run(boost::beast::http::request<boost::beast::http::empty_body> request);

  // Queues one text frame; one write is in flight at a time, the others wait behind it.
  // `notice` is released once the frame has been handed to the socket or dropped.
  void send(std::shared_ptr<const std::string> message, std::shared_ptr<void> notice = {});
  // Queues a last text frame, after which the connection is closed as "going away" (1001).
  void sendLast(std::shared_ptr<const std::string> message);

 private:
  void onAccept(boost::beast::error_code ec);
  void doRead();
  void onRead(boost::beast::error_code ec);
  void doWrite();
  void onWrite(boost::beast::error_code ec);
  void enqueue(std::shared_ptr<const std::string> message, std::shared_ptr<void> notice, bool last);
  void drop();

  boost::beast::websocket::stream<HandshakeFilterStream> _ws;
  ClientRegistry& _registry;
  ConnectionGate::Ticket _ticket;
  std::chrono::steady_clock::duration _idleTimeout;
  boost::beast::flat_buffer _buffer;
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<void> notice;
    bool last = false;
  };
  std::deque<Outgoing> _queue;
  std::chrono::steady_clock::time_point _writeStarted;
  bool _ended = false;
  bool _closing = false;  // the last frame is queued: nothing more is
};

}  // namespace pelmar::web
