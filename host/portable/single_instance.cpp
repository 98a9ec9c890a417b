#include "single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int kAnswerMs = 2000;
constexpr QByteArrayView kRaise = "raise\n";

}  // namespace

SingleInstance::SingleInstance(QString name) : _name(std::move(name)) {}

QString SingleInstance::defaultName() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("pelmar_transfert_local"));
}

bool SingleInstance::handOver(std::function<void()> raise) {
  // Two starts at once must not both decide that they are the first.
  QLockFile lock(_name + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(kAnswerMs)) return false;

  QLocalSocket running;
  running.connectToServer(_name);
  if (running.waitForConnected(kAnswerMs)) {
    running.write(kRaise.data(), kRaise.size());
    running.waitForBytesWritten(kAnswerMs);
    running.disconnectFromServer();
    return true;
  }

  // Nobody answers: a socket file left by a copy that crashed is taken over.
  QLocalServer::removeServer(_name);
  _server = std::make_unique<QLocalServer>();
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!_server->listen(_name)) {
    _server.reset();  // this copy runs all the same, only without the hand-over
    return false;
  }
  QObject::connect(_server.get(), &QLocalServer::newConnection, _server.get(),
                   [server = _server.get(), raise = std::move(raise)] {
                     while (QLocalSocket* later = server->nextPendingConnection()) {
                       QObject::connect(later, &QLocalSocket::disconnected, later,
                                        &QObject::deleteLater);
                       raise();
                     }
                   });
  return false;
}
