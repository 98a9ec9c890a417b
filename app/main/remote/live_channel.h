#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

namespace pelmar {

// The WebSocket client of the live-update channel: one connection to a share's "/ws", read on
// a worker thread of its own, its text messages handed to the UI thread as signals.
//
// An object is used for one connection: open() once; disconnected() comes once, whatever ends
// it (no connection within the time-out, a refused handshake, an error, the share's close, or
// close()), and nothing comes after it. Deleting the object drops the connection at once.
class LiveChannel : public QObject {
  Q_OBJECT
 public:
  enum class State { Idle, Connecting, Open, Closing, Closed };

  // Text messages larger than this end the connection: the share's are a few bytes.
  static constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;

  explicit LiveChannel(QObject* parent = nullptr);
  ~LiveChannel() override;
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  State state() const { return _state; }

  // Connects to a "ws" address; `timeout` bounds the name look-up, the connection and the
  // handshake together. Any other scheme ends at once.
  void open(const QUrl& address, std::chrono::milliseconds timeout);
  // Sends a close frame and ends once the share answers (or after the time-out of open()).
  void close();
  // Ends at once, without a close frame.
  void abort();

 signals:
  void connected();
  void textMessageReceived(const QString& message);
  void disconnected();

 private:
  struct Connection;

  void ended();

  State _state = State::Idle;
  std::unique_ptr<Connection> _connection;
};

}  // namespace pelmar
