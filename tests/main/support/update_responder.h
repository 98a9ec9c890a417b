/*
 * Plays an HTTP server on a free loopback port for tests. Each connection's bytes are gathered
 * until a blank line ends a request head; the socket is then queued and answered with the set
 * status and JSON body. After hold(), answers wait in the queue until release() sends them all.
 * url() gives the address clients should use.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// Plays the update endpoint on a loopback port: answers each request with one status and body,
// or holds every answer until release().
class UpdateResponder : public QObject {
 public:
  UpdateResponder() {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          _request += socket->readAll();
          if (!_request.contains("\r\n\r\n")) return;
          _pending.append(socket);
          if (!_holding) answerAll();
        });
      }
    });
    // Port 0 is implied, so the system picks a free port; url() reads it back.
    _server.listen(QHostAddress::LocalHost);
  }

  void answer(int status, QByteArray body) {
    _status = status;
    _body = std::move(body);
  }
  void hold() { _holding = true; }
  void release() {
    _holding = false;
    answerAll();
  }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/PelmarTransfert/").arg(_server.serverPort()));
  }

 private:
  void answerAll() {
    // The queue is swapped out for an empty one before writing. A socket deleted meanwhile shows
    // as a null QPointer and is skipped.
    for (const QPointer<QTcpSocket>& socket : std::exchange(_pending, {})) {
      if (!socket) continue;
      // The body's length is declared and the connection is marked close, so the client knows
      // where the reply ends.
      socket->write("HTTP/1.1 " + QByteArray::number(_status) +
                    " X\r\nContent-Type: application/json\r\nConnection: close\r\n"
                    "Content-Length: " +
                    QByteArray::number(_body.size()) + "\r\n\r\n" + _body);
      socket->disconnectFromHost();
    }
  }

  QTcpServer _server;
  QByteArray _request;
  QList<QPointer<QTcpSocket>> _pending;
  int _status = 200;
  QByteArray _body = "{}";
  bool _holding = false;
};
