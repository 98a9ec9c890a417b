#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpSocket;

namespace pelmar {

// The client side of a WebSocket (RFC 6455) over a QTcpSocket, or a QSslSocket for "wss":
// opens a connection, hands over each text message whole, answers pings, closes with the
// closing handshake. Binary messages are read and dropped. It is the live-update channel's
// client: a message or a handshake reply above a few hundred kilobytes ends the connection.
class WebSocketClient : public QObject {
  Q_OBJECT
 public:
  explicit WebSocketClient(QObject* parent = nullptr);
  ~WebSocketClient() override;

  void open(const QUrl& address);
  // The closing handshake when connected (the connection ends when the peer answers); an
  // abort otherwise.
  void close();
  void abort();
  void sendTextMessage(const QString& message);

  // Unconnected, Connecting (TCP, TLS or the opening handshake), Connected or Closing.
  QAbstractSocket::SocketState state() const;

  // Largest message kept; longer ones end the connection (code 1009).
  static constexpr qsizetype kMaxMessage = qsizetype{1} << 20;

 signals:
  void connected();
  void disconnected();
  void textMessageReceived(const QString& message);
  void errorOccurred(QAbstractSocket::SocketError error);

 private:
  enum class Phase { Idle, Opening, Open, Closing };

  void sendHandshake();
  void readAvailable();
  bool readHandshake();
  // Takes the frames that `_buffer` holds whole; false once the connection is given up.
  bool readFrames();
  bool handleFrame(int opcode, bool final, QByteArray payload);
  void sendFrame(int opcode, const QByteArray& payload);
  void sendClose(quint16 code);
  void fail(QAbstractSocket::SocketError error);

  QTcpSocket* _socket = nullptr;
  QUrl _address;
  Phase _phase = Phase::Idle;
  bool _closeSent = false;
  QByteArray _key;
  QByteArray _buffer;
  QByteArray _message;
  int _messageOpcode = 0;
};

}  // namespace pelmar
