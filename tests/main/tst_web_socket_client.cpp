/*
 * Tests WebSocketClient against Qt's own QWebSocketServer on loopback. It covers text messages of
 * several lengths and fragmentations in both directions, with binary frames not delivered as text,
 * pings being answered, closes started by either side, and a message over
 * WebSocketClient::kMaxMessage ending the connection. It also checks that a raw TCP server giving
 * a bad opening handshake is refused. Each test builds a fresh Peer, and its connect() must
 * succeed before anything is sent.
 */
#include "main/web_socket_client.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>
#include <memory>

using pelmar::WebSocketClient;

namespace {

constexpr int kWait = 5000;

// Qt's own WebSocket server on loopback, as the other end of the live-update channel.
struct Peer {
  QWebSocketServer server{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
  std::unique_ptr<QWebSocket> socket;
  WebSocketClient client;

  // Listens on a free loopback port, opens the client and waits for its connected signal, then
  // takes the server side's socket. Any failed step returns false, and socket stays null in that
  // case.
  bool connect() {
    if (!server.listen(QHostAddress::LocalHost)) {
      return false;
    }
    QSignalSpy opened(&client, &WebSocketClient::connected);
    client.open(server.serverUrl());
    // The client reporting connected is not enough. The server must also hold the finished
    // connection, or nextPendingConnection() would give nothing.
    if (!opened.wait(kWait) || !server.hasPendingConnections()) {
      return false;
    }
    socket.reset(server.nextPendingConnection());
    return client.state() == QAbstractSocket::ConnectedState;
  }
};

}  // namespace

class TestWebSocketClient : public QObject {
  Q_OBJECT

 private slots:
  void messagesOfEveryLengthArriveWholeBothWays_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("frameSize");
    QTest::newRow("short") << QStringLiteral("refresh") << qint64{0};
    // Non-ASCII text takes several UTF-8 bytes per character and must come back unchanged.
    QTest::newRow("accented") << QStringLiteral("déjà été") << qint64{0};
    // 300 bytes needs the 16-bit extended length field (126 to 65535), and 70000 needs the 64-bit
    // one.
    QTest::newRow("16-bit length") << QString(300, QLatin1Char('a')) << qint64{0};
    QTest::newRow("64-bit length") << QString(70000, QLatin1Char('b')) << qint64{0};
    // With 1000-byte frames, 3000 ASCII characters go out as three frames that the client must
    // join into one message.
    QTest::newRow("in fragments") << QString(3000, QLatin1Char('c')) << qint64{1000};
  }
  void messagesOfEveryLengthArriveWholeBothWays() {
    QFETCH(QString, message);
    QFETCH(qint64, frameSize);
    Peer peer;
    QVERIFY(peer.connect());
    if (frameSize > 0) {
      peer.socket->setOutgoingFrameSize(frameSize);
    }
    QSignalSpy received(&peer.client, &WebSocketClient::textMessageReceived);
    QSignalSpy echoed(peer.socket.get(), &QWebSocket::textMessageReceived);
    peer.socket->sendTextMessage(message);
    // A binary message sits between two text ones. Only the two texts may reach
    // textMessageReceived, with "next" second.
    peer.socket->sendBinaryMessage(QByteArray("dropped"));
    peer.socket->sendTextMessage(QStringLiteral("next"));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, kWait);
    QCOMPARE(received[0][0].toString(), message);
    QCOMPARE(received[1][0].toString(), QStringLiteral("next"));
    // The same text is then sent the other way, from client to server.
    peer.client.sendTextMessage(message);
    QVERIFY(echoed.wait(kWait));
    QCOMPARE(echoed[0][0].toString(), message);
  }

  void pingsAreAnswered() {
    Peer peer;
    QVERIFY(peer.connect());
    QSignalSpy pong(peer.socket.get(), &QWebSocket::pong);
    peer.socket->ping(QByteArrayLiteral("alive?"));
    QVERIFY(pong.wait(kWait));
    // QWebSocket::pong carries the elapsed time first and the payload second, hence index 1.
    QCOMPARE(pong[0][1].toByteArray(), QByteArrayLiteral("alive?"));
  }

  void closingEndsBothSidesCleanly_data() {
    QTest::addColumn<bool>("byClient");
    QTest::newRow("client closes") << true;
    QTest::newRow("server closes") << false;
  }
  void closingEndsBothSidesCleanly() {
    QFETCH(bool, byClient);
    Peer peer;
    QVERIFY(peer.connect());
    QSignalSpy clientGone(&peer.client, &WebSocketClient::disconnected);
    QSignalSpy clientErrors(&peer.client, &WebSocketClient::errorOccurred);
    QSignalSpy serverGone(peer.socket.get(), &QWebSocket::disconnected);
    if (byClient) {
      peer.client.close();
      // close() only starts the closing handshake. The client waits in ClosingState for the
      // server's reply.
      QCOMPARE(peer.client.state(), QAbstractSocket::ClosingState);
    } else {
      peer.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    QTRY_COMPARE_WITH_TIMEOUT(clientGone.size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(serverGone.size(), 1, kWait);
    // The close code the server side ends with shows who closed: Normal after the client's close,
    // GoingAway after the server's own.
    QCOMPARE(peer.socket->closeCode(), byClient ? QWebSocketProtocol::CloseCodeNormal
                                                : QWebSocketProtocol::CloseCodeGoingAway);
    // An orderly close in either direction must not raise errorOccurred.
    QCOMPARE(clientErrors.size(), 0);
    QCOMPARE(peer.client.state(), QAbstractSocket::UnconnectedState);
  }

  void aMessageAboveTheLimitEndsTheConnection() {
    Peer peer;
    QVERIFY(peer.connect());
    QSignalSpy received(&peer.client, &WebSocketClient::textMessageReceived);
    QSignalSpy gone(&peer.client, &WebSocketClient::disconnected);
    QSignalSpy serverGone(peer.socket.get(), &QWebSocket::disconnected);
    // Each ASCII character is one byte, so this message is exactly one byte over the client's
    // limit.
    peer.socket->sendTextMessage(QString(WebSocketClient::kMaxMessage + 1, QLatin1Char('x')));
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(serverGone.size(), 1, kWait);
    // The oversized message is never delivered in part or whole; the connection just ends on both
    // sides.
    QCOMPARE(received.size(), 0);
  }

  // A server that answers the opening handshake wrongly is never taken as connected.
  void aWrongHandshakeIsRefused_data() {
    QTest::addColumn<QByteArray>("reply");
    // An ordinary 200 reply with a body is not a protocol switch.
    QTest::newRow("plain HTTP") << QByteArrayLiteral(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The accept value does not match what the client's key would require.
    QTest::newRow("wrong accept key") << QByteArrayLiteral(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    // A 101 status without the Upgrade header.
    QTest::newRow("no upgrade") << QByteArrayLiteral(
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n");
    // 64 KiB with no line break, so the response head never ends.
    QTest::newRow("endless head") << QByteArray(64 * 1024, 'h');
  }
  void aWrongHandshakeIsRefused() {
    QFETCH(QByteArray, reply);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // A bare TCP server that answers whatever the client sends with the row's reply.
    connect(&server, &QTcpServer::newConnection, &server, [&server, reply] {
      QTcpSocket* socket = server.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
        socket->readAll();
        socket->write(reply);
      });
    });
    WebSocketClient client;
    QSignalSpy opened(&client, &WebSocketClient::connected);
    QSignalSpy failed(&client, &WebSocketClient::errorOccurred);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.serverPort())));
    // The outcome is errorOccurred, never connected, and the client ends unconnected.
    QVERIFY(failed.wait(kWait));
    QCOMPARE(opened.size(), 0);
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
  }
};

QTEST_GUILESS_MAIN(TestWebSocketClient)
#include "tst_web_socket_client.moc"
