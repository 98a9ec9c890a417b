/*
 * Checks LiveChannel, a WebSocket client with the states Connecting, Open, Closing and Closed and
 * the signals connected, textMessageReceived and disconnected. Peer stands for a share's "/ws"
 * with Qt's own WebSocket server; for openings that must fail, a raw TCP server refuses, answers
 * 404 or stays silent. open takes an address and a time-out, and each test spies on the signals to
 * check that disconnected fires exactly once, that connected fires at most once and only after a
 * handshake, and that the channel ends Closed.
 */
#include "main/remote/live_channel.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>
#include <memory>

using pelmar::LiveChannel;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 20000;  // generous: the machine may be busy

// A share's "/ws" as Qt's own WebSocket server speaks it, with the connection it accepted.
struct Peer {
  // Non-secure mode: the peer speaks plain ws, not wss.
  QWebSocketServer server{QStringLiteral("share"), QWebSocketServer::NonSecureMode};
  std::unique_ptr<QWebSocket> socket;

  // Listens on the loopback address at a free port that address() then reads.
  Peer() { server.listen(QHostAddress::LocalHost); }
  QUrl address() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.serverPort()));
  }
  bool accept() {
    // Waits up to kWait for a connection whose handshake the server has completed; false on
    // time-out, and the accepted socket is owned by `socket`.
    if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kWait)) {
      return false;
    }
    socket.reset(server.nextPendingConnection());
    return socket != nullptr;
  }
};

}  // namespace

class LiveChannelTest : public QObject {
  Q_OBJECT
 private slots:
  // Messages arrive in order on the UI thread; close() sends a normal close frame, and the
  // channel ends once, with nothing after it.
  void messagesThenCloseFrame() {
    Peer peer;
    LiveChannel channel;
    QSignalSpy connected(&channel, &LiveChannel::connected);
    QSignalSpy received(&channel, &LiveChannel::textMessageReceived);
    QSignalSpy ended(&channel, &LiveChannel::disconnected);
    channel.open(peer.address(), 3s);
    // open returns at once in Connecting, before the peer has accepted.
    QCOMPARE(channel.state(), LiveChannel::State::Connecting);
    QVERIFY(peer.accept());
    // connected may already have fired while accept() ran the event loop, so a count of 1 passes
    // as well.
    QVERIFY(connected.wait(kWait) || connected.size() == 1);
    QCOMPARE(channel.state(), LiveChannel::State::Open);
    QCOMPARE(peer.socket->requestUrl().path(), QStringLiteral("/ws"));

    peer.socket->sendTextMessage(QStringLiteral("refresh"));
    // The binary message between the two texts is dropped, so exactly two messages arrive, in
    // order.
    peer.socket->sendBinaryMessage("ignored");
    peer.socket->sendTextMessage(QStringLiteral("partage arrêté"));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, kWait);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("refresh"));
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("partage arrêté"));

    QSignalSpy peerClosed(peer.socket.get(), &QWebSocket::disconnected);
    channel.close();
    // close() turns the state to Closing at once; Closed comes only after the peer has answered
    // the close.
    QCOMPARE(channel.state(), LiveChannel::State::Closing);
    QVERIFY(peerClosed.wait(kWait));
    QCOMPARE(peer.socket->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
    QCOMPARE(channel.state(), LiveChannel::State::Closed);
    // The short wait gives a second disconnected, or a late connected, the time to show.
    QTest::qWait(100);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(connected.size(), 1);
  }

  // However the connection ends from the share's side, the channel says so once.
  void endsOnceWhenTheShareEnds_data() {
    QTest::addColumn<int>("how");
    // How the peer ends: 0 sends a close frame, 1 drops the connection, 2 sends a text one
    // character over kMaxMessage.
    QTest::newRow("close frame") << 0;
    QTest::newRow("connection dropped") << 1;
    QTest::newRow("message too large") << 2;
  }
  void endsOnceWhenTheShareEnds() {
    QFETCH(int, how);
    Peer peer;
    LiveChannel channel;
    QSignalSpy connected(&channel, &LiveChannel::connected);
    QSignalSpy received(&channel, &LiveChannel::textMessageReceived);
    QSignalSpy ended(&channel, &LiveChannel::disconnected);
    channel.open(peer.address(), 3s);
    QVERIFY(peer.accept());
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kWait);
    if (how == 0) {
      peer.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else if (how == 1) {
      peer.socket->abort();
    } else {
      // A message over the limit ends the channel and is not delivered, as the received count of 0
      // shows.
      peer.socket->sendTextMessage(QString(LiveChannel::kMaxMessage + 1, QLatin1Char('x')));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
    QCOMPARE(channel.state(), LiveChannel::State::Closed);
    QCOMPARE(received.size(), 0);
    QTest::qWait(100);
    QCOMPARE(ended.size(), 1);
  }

  // A channel that cannot open ends within its time-out, without ever saying it connected.
  void endsWithoutConnecting_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("nobody listens") << QStringLiteral("closed port");
    QTest::newRow("handshake refused") << QStringLiteral("404");
    QTest::newRow("no answer") << QStringLiteral("silent");
    QTest::newRow("secure address") << QStringLiteral("wss");
    QTest::newRow("not a channel address") << QStringLiteral("http");
  }
  void endsWithoutConnecting() {
    QFETCH(QString, how);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // Keeps the accepted sockets alive, so a silent server holds its connections open instead of
    // closing them.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
      QTcpSocket* socket = server.nextPendingConnection();
      held.emplace_back(socket);
      if (how == QLatin1String("404")) {
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
          socket->readAll();
          socket->write("HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
        });
      }
    });
    QString scheme = QStringLiteral("ws");
    // Closing the server frees the port, so the connection is refused; wss and http keep the
    // server listening but change the scheme.
    if (how == QLatin1String("closed port")) {
      server.close();
    } else if (how == QLatin1String("wss") || how == QLatin1String("http")) {
      scheme = how;
    }
    LiveChannel channel;
    QSignalSpy connected(&channel, &LiveChannel::connected);
    QSignalSpy ended(&channel, &LiveChannel::disconnected);
    QElapsedTimer timer;
    timer.start();
    // A 1 s time-out; ending must come well within 2.5 s, whichever way the opening fails.
    channel.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/ws").arg(scheme).arg(port)), 1s);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(connected.size(), 0);
    QCOMPARE(channel.state(), LiveChannel::State::Closed);
  }

  // Going away drops the connection at once; an abort ends the channel there and then.
  void deletionAndAbortDropTheConnection() {
    Peer peer;
    {
      // The channel is destroyed at the closing brace while Open, and the peer must see its
      // connection go.
      LiveChannel channel;
      QSignalSpy connected(&channel, &LiveChannel::connected);
      channel.open(peer.address(), 3s);
      QVERIFY(peer.accept());
      QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket->state(), QAbstractSocket::UnconnectedState, kWait);

    LiveChannel channel;
    QSignalSpy ended(&channel, &LiveChannel::disconnected);
    channel.open(peer.address(), 3s);
    QVERIFY(peer.accept());
    // abort() right after accept, possibly before connected; disconnected is checked without
    // waiting, so it fires within abort() itself.
    channel.abort();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(channel.state(), LiveChannel::State::Closed);
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket->state(), QAbstractSocket::UnconnectedState, kWait);
    QTest::qWait(100);
    QCOMPARE(ended.size(), 1);
  }
};

QTEST_GUILESS_MAIN(LiveChannelTest)
#include "tst_live_channel.moc"
