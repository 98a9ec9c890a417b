#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <utility>

// Serves installers on a loopback port. Each path has its behaviour: a status and body, with
// or without a declared length, or only the first bytes of the body and then a cut or a wait.
class InstallerServer : public QObject {
 public:
  struct Route {
    int status = 200;
    QByteArray body{};
    bool declareLength = true;  // else the body ends when the connection closes
    qint64 sendFirst = -1;      // when set: only this many bytes, then…
    bool cutThere = false;      // …the connection is cut (else the rest waits for release())
  };

  InstallerServer() {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    _server.listen(QHostAddress::LocalHost);
  }

  void serve(const QByteArray& path, const Route& route) { _routes.insert(path, route); }
  QString url(const QByteArray& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()) +
           QString::fromLatin1(path);
  }
  int requests(const QByteArray& path) const { return _requests.value(path); }

  // Sends what waits and ends those bodies.
  void release() {
    for (auto& [socket, rest] : std::exchange(_held, {})) {
      if (!socket) {
        continue;
      }
      socket->write(rest);
      socket->disconnectFromHost();
    }
  }

 private:
  void onRequest(QTcpSocket* socket) {
    QByteArray& request = _partial[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) {
      return;
    }
    const QByteArray path = request.split(' ').value(1);
    _partial.remove(socket);
    ++_requests[path];
    const Route route = _routes.value(path, Route{404, "not here", true, -1, false});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) +
                      " X\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (route.declareLength) {
      head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    }
    socket->write(head + "\r\n");
    if (route.sendFirst < 0) {
      socket->write(route.body);
      socket->disconnectFromHost();
      return;
    }
    socket->write(route.body.left(route.sendFirst));
    if (route.cutThere) {
      socket->disconnectFromHost();  // after what was written has left
    } else {
      _held.append({socket, route.body.mid(route.sendFirst)});
    }
  }

  QTcpServer _server;
  QHash<QByteArray, Route> _routes;
  QHash<QByteArray, int> _requests;
  QHash<QTcpSocket*, QByteArray> _partial;
  QList<std::pair<QPointer<QTcpSocket>, QByteArray>> _held;
};
