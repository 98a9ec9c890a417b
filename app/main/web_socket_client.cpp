/*
 * A small WebSocket client over a QTcpSocket, or a QSslSocket for wss. open resets the state and
 * connects. sendHandshake writes the upgrade request once the socket is connected, or encrypted
 * for wss. readAvailable adds the received bytes to _buffer, checks the reply with readHandshake,
 * and then parses frames with readFrames and handleFrame. _phase moves from Idle to Opening, Open,
 * Closing and back to Idle, and it decides what may be sent and which signals fire. Fragments
 * gather in _message; only complete text messages are emitted.
 */
#include "main/web_socket_client.h"

#include <QtNetwork/qtnetwork-config.h>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

namespace pelmar {

namespace {

// Frame opcodes; any opcode with bit 0x8 set is a control frame, which handleFrame checks.
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kContinuation = 0x0;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;

// Status codes carried, big-endian, in the payload of the close frames this client sends.
constexpr quint16 kNormalClosure = 1000;
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kTooBig = 1009;

// The opening handshake's reply is a few header lines; more is not a WebSocket server.
constexpr qsizetype kMaxHandshake = qsizetype{16} * 1024;

// The server proves it read our key by returning base64(SHA-1(key + the protocol's fixed GUID)),
// which readHandshake compares with this value.
QByteArray acceptFor(const QByteArray& key) {
  return QCryptographicHash::hash(key + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                  QCryptographicHash::Sha1)
      .toBase64();
}

// The value of header `name` in `head` (one line per header, names without case), or null.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
  // The first header that matches wins. Lines still end in '\r' after the split on '\n', and
  // trimmed removes it, so "Upgrade: websocket\r" gives "websocket".
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

bool hasToken(const QByteArray& value, const QByteArray& token) {
  // The value is a comma-separated list, so "keep-alive, Upgrade" holds the token "upgrade"
  // whatever the case.
  for (const QByteArray& part : value.split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

WebSocketClient::WebSocketClient(QObject* parent) : QObject(parent) {}

WebSocketClient::~WebSocketClient() {
  if (_socket) {
    // Disconnecting first means the abort sends no signal into an object being destroyed.
    _socket->disconnect(this);
    _socket->abort();
  }
}

void WebSocketClient::open(const QUrl& address) {
  // Reopening drops the previous socket without signals. deleteLater is used because open may be
  // running inside one of that socket's signals.
  if (_socket) {
    _socket->disconnect(this);
    _socket->abort();
    _socket->deleteLater();
    _socket = nullptr;
  }
  _address = address;
  _buffer.clear();
  _message.clear();
  _messageOpcode = 0;
  _closeSent = false;
  // Every per-connection field is reset before the address is judged, so a failed open leaves no
  // trace of the previous connection.
  const bool secure = address.scheme() == QLatin1String("wss");
  if (!address.isValid() || (!secure && address.scheme() != QLatin1String("ws")) ||
      address.host().isEmpty()) {
    _phase = Phase::Idle;
    // Queued, so the caller sees errorOccurred only after open has returned, with _phase already
    // Idle.
    QMetaObject::invokeMethod(
        this, [this] { emit errorOccurred(QAbstractSocket::HostNotFoundError); },
        Qt::QueuedConnection);
    return;
  }
  _phase = Phase::Opening;
  // Without a port in the URL, wss uses 443 and ws uses 80.
  const auto port = static_cast<quint16>(address.port(secure ? 443 : 80));
#if QT_CONFIG(ssl)
  if (secure) {
    auto* ssl = new QSslSocket(this);
    _socket = ssl;
    // For wss the handshake waits until TLS has finished, not merely until TCP has connected.
    connect(ssl, &QSslSocket::encrypted, this, &WebSocketClient::sendHandshake);
    ssl->connectToHostEncrypted(address.host(), port);
  }
#endif
  // Still null here for ws, or for any scheme when the build has no TLS support.
  if (!_socket) {
    _socket = new QTcpSocket(this);
    if (secure) {
      // No TLS in this build: a secure channel cannot be opened.
      QMetaObject::invokeMethod(
          this, [this] { fail(QAbstractSocket::SslInternalError); }, Qt::QueuedConnection);
      return;
    }
    connect(_socket, &QTcpSocket::connected, this, &WebSocketClient::sendHandshake);
    _socket->connectToHost(address.host(), port);
  }
  connect(_socket, &QTcpSocket::readyRead, this, &WebSocketClient::readAvailable);
  // Only errors are forwarded here; the socket's own state never changes _phase.
  connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    // The peer ending the connection after the closing handshake is no error.
    if (error != QAbstractSocket::RemoteHostClosedError || _phase != Phase::Closing) {
      emit errorOccurred(error);
    }
  });
  connect(_socket, &QTcpSocket::disconnected, this, [this] {
    // disconnected is emitted only for a connection that got through the handshake. A failure
    // while opening is reported through errorOccurred alone.
    const bool wasOpen = _phase == Phase::Open || _phase == Phase::Closing;
    _phase = Phase::Idle;
    if (wasOpen) {
      emit disconnected();
    }
  });
}

void WebSocketClient::close() {
  // From Open, a close frame with 1000 is sent and the peer is left to answer and close. While
  // Closing nothing more is done, and in any other phase the socket is aborted.
  if (_phase == Phase::Open) {
    _phase = Phase::Closing;
    sendClose(kNormalClosure);
  } else if (_phase != Phase::Closing) {
    abort();
  }
}

void WebSocketClient::abort() {
  if (_socket) {
    _socket->abort();
  }
  _phase = Phase::Idle;
}

void WebSocketClient::sendTextMessage(const QString& message) {
  // Messages outside Open are dropped without any signal.
  if (_phase == Phase::Open) {
    sendFrame(kText, message.toUtf8());
  }
}

QAbstractSocket::SocketState WebSocketClient::state() const {
  switch (_phase) {
    case Phase::Opening:
      return QAbstractSocket::ConnectingState;
    case Phase::Open:
      return QAbstractSocket::ConnectedState;
    case Phase::Closing:
      return QAbstractSocket::ClosingState;
    case Phase::Idle:
      break;
  }
  return QAbstractSocket::UnconnectedState;
}

void WebSocketClient::sendHandshake() {
  // 16 random bytes give a 24-character base64 key, kept in _key to check the reply.
  QByteArray nonce(16, Qt::Uninitialized);
  for (char& byte : nonce) {
    byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  }
  _key = nonce.toBase64();
  QByteArray target = _address.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) {
    target = "/";
  }
  if (_address.hasQuery()) {
    target += '?' + _address.query(QUrl::FullyEncoded).toUtf8();
  }
  const bool secure = _address.scheme() == QLatin1String("wss");
  QByteArray host = _address.host(QUrl::FullyEncoded).toUtf8();
  // A host holding ':' is an IPv6 literal and must be bracketed in the Host header.
  if (host.contains(':')) {
    host = '[' + host + ']';
  }
  // The port is named only when it differs from the scheme's default.
  if (_address.port() != -1 && _address.port() != (secure ? 443 : 80)) {
    host += ':' + QByteArray::number(_address.port());
  }
  _socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + _key +
                 "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

void WebSocketClient::readAvailable() {
  _buffer += _socket->readAll();
  // The reply and the first frames can arrive in one read. After a successful handshake, the bytes
  // left in _buffer go straight to readFrames in the same call.
  if (_phase == Phase::Opening && !readHandshake()) {
    return;
  }
  if (_phase == Phase::Open || _phase == Phase::Closing) {
    readFrames();
  }
}

bool WebSocketClient::readHandshake() {
  // The reply ends at the first blank line; until that line arrives, up to 16 KiB is waited for.
  const qsizetype end = _buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (_buffer.size() > kMaxHandshake) {
      fail(QAbstractSocket::ConnectionRefusedError);
    }
    return false;
  }
  const QList<QByteArray> lines = _buffer.left(end).split('\n');
  // The reply and its blank line are removed, and whatever follows stays as frame bytes.
  _buffer.remove(0, end + 4);
  const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
  // The reply must be "HTTP/1.1 101 …", name the websocket upgrade, and echo the accept value
  // computed from our key; anything else refuses the connection.
  if (status.size() < 2 || !status[0].startsWith("HTTP/1.1") || status[1] != "101" ||
      !hasToken(headerValue(lines, "Upgrade"), "websocket") ||
      !hasToken(headerValue(lines, "Connection"), "upgrade") ||
      headerValue(lines, "Sec-WebSocket-Accept") != acceptFor(_key)) {
    fail(QAbstractSocket::ConnectionRefusedError);
    return false;
  }
  _phase = Phase::Open;
  emit connected();
  // A handler of `connected` may have closed or reopened the connection.
  return _phase == Phase::Open;
}

// Parses as many whole frames as _buffer holds. The result is true when more bytes are needed, and
// false once the connection can no longer be read from.
bool WebSocketClient::readFrames() {
  while (_phase == Phase::Open || _phase == Phase::Closing) {
    if (_buffer.size() < 2) {
      return true;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(_buffer.constData());
    // The top bit marks the last fragment of a message, and the low four bits hold the opcode.
    const bool final = (bytes[0] & 0x80) != 0;
    const int opcode = bytes[0] & 0x0F;
    // A server never masks its frames, and no extension was agreed to give the reserved bits
    // a meaning.
    if ((bytes[0] & 0x70) != 0 || (bytes[1] & 0x80) != 0) {
      sendClose(kProtocolError);
      fail(QAbstractSocket::UnknownSocketError);
      return false;
    }
    // Seven bits of length, where 126 means that two bytes follow and 127 means that eight bytes
    // follow, all big-endian.
    quint64 length = bytes[1] & 0x7F;
    qsizetype header = 2;
    if (length == 126) {
      if (_buffer.size() < 4) {
        return true;
      }
      // The bytes 0x01 0x2C give 256 + 44 = 300, with a 4-byte header.
      length = (quint64{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (length == 127) {
      if (_buffer.size() < 10) {
        return true;
      }
      length = 0;
      for (int i = 2; i < 10; ++i) {
        length = (length << 8) | bytes[i];
      }
      header = 10;
    }
    // The declared length is checked before the payload is waited for, together with the fragments
    // already gathered. An oversized message is refused without being buffered.
    if (length > quint64(kMaxMessage) || quint64(_message.size()) + length > quint64(kMaxMessage)) {
      sendClose(kTooBig);
      fail(QAbstractSocket::DatagramTooLargeError);
      return false;
    }
    if (_buffer.size() < header + qsizetype(length)) {
      return true;
    }
    QByteArray payload = _buffer.mid(header, qsizetype(length));
    _buffer.remove(0, header + qsizetype(length));
    if (!handleFrame(opcode, final, std::move(payload))) {
      return false;
    }
  }
  // Reached when a handled frame moved _phase out of Open and Closing.
  return false;
}

// Returns whether reading may go on after this frame.
bool WebSocketClient::handleFrame(int opcode, bool final, QByteArray payload) {
  const bool control = (opcode & 0x8) != 0;
  // Control frames must be unfragmented and hold at most 125 bytes.
  if (control && (!final || payload.size() > 125)) {
    sendClose(kProtocolError);
    fail(QAbstractSocket::UnknownSocketError);
    return false;
  }
  switch (opcode) {
    case kPing:
      // The pong echoes the ping's payload.
      sendFrame(kPong, payload);
      return true;
    case kPong:
      return true;
    case kClose:
      // Answered once; after our own close frame, the peer's answer ends the handshake and the
      // server closes the TCP connection.
      if (!_closeSent) {
        _phase = Phase::Closing;
        // The answer echoes only the peer's status code, the first two bytes of its payload.
        sendFrame(kClose, payload.left(2));
        _closeSent = true;
      }
      _socket->disconnectFromHost();
      return false;
    case kText:
    case kBinary:
      // _messageOpcode is 0 when no message is in progress. This works because a message can only
      // start with a text or binary opcode, and both are nonzero.
      if (_messageOpcode == 0) {
        _messageOpcode = opcode;
        _message = std::move(payload);
        break;
      }
      [[fallthrough]];
    default:
      // A new message inside another one, a continuation of none, or an unknown opcode.
      if (opcode != kContinuation || _messageOpcode == 0) {
        sendClose(kProtocolError);
        fail(QAbstractSocket::UnknownSocketError);
        return false;
      }
      _message += payload;
      break;
  }
  if (!final) {
    return true;
  }
  // Both fields are reset before the signal, so a handler that sends or reopens starts from a
  // clean state. Binary messages are gathered and then dropped.
  const int kind = std::exchange(_messageOpcode, 0);
  const QByteArray message = std::exchange(_message, QByteArray());
  if (kind == kText && _phase == Phase::Open) {
    emit textMessageReceived(QString::fromUtf8(message));
  }
  return _phase == Phase::Open || _phase == Phase::Closing;
}

// Each frame goes out whole, with its final bit set and masked as a client's must be. After a
// close frame, nothing more is sent.
void WebSocketClient::sendFrame(int opcode, const QByteArray& payload) {
  if (!_socket || _closeSent) {
    return;
  }
  QByteArray frame;
  frame.reserve(payload.size() + 14);
  frame.append(static_cast<char>(0x80 | opcode));
  const auto length = static_cast<quint64>(payload.size());
  // The 0x80 is the mask bit. A 300-byte payload gives 0xFE, 0x01, 0x2C.
  if (length < 126) {
    frame.append(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.append(static_cast<char>(0x80 | 126));
    frame.append(static_cast<char>(length >> 8));
    frame.append(static_cast<char>(length & 0xFF));
  } else {
    frame.append(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.append(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  // The four key bytes come from one random 32-bit value, low byte first, and each payload byte is
  // XORed with key[i % 4].
  const quint32 mask = QRandomGenerator::global()->generate();
  char key[4];
  for (int i = 0; i < 4; ++i) {
    key[i] = static_cast<char>((mask >> (8 * i)) & 0xFF);
    frame.append(key[i]);
  }
  const qsizetype start = frame.size();
  frame.append(payload);
  for (qsizetype i = 0; i < payload.size(); ++i) {
    frame[start + i] = static_cast<char>(frame[start + i] ^ key[i % 4]);
  }
  _socket->write(frame);
  if (opcode == kClose) {
    _closeSent = true;
  }
}

void WebSocketClient::sendClose(quint16 code) {
  QByteArray payload;
  // Big-endian: 1002 becomes 0x03 0xEA.
  payload.append(static_cast<char>(code >> 8));
  payload.append(static_cast<char>(code & 0xFF));
  sendFrame(kClose, payload);
}

void WebSocketClient::fail(QAbstractSocket::SocketError error) {
  emit errorOccurred(error);
  if (_socket) {
    // Flushing first pushes out a close frame that sendClose has just queued, before abort
    // discards the socket's buffer.
    _socket->flush();
    _socket->abort();
  }
  _phase = Phase::Idle;
}

}  // namespace pelmar
