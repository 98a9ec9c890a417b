// Sharing on and off: the share server's life inside the window's state.
#include <QMetaObject>
#include <QtConcurrent>
#include <exception>
#include "main/platform/preferences.h"
#include "main/startup/app_host.h"
#include "main/window/change_poster.h"
#include "main/window/main_window_state.h"
#include "server/local_server.h"

namespace pelmar {

namespace {
const QString kSharingStopped = QStringLiteral("Partage local arrêté.");
const QString kSharingRestarted = QStringLiteral("Partage local relancé.");
const QString kSharingFailed = QStringLiteral("Impossible de lancer le partage local : %1");
}  // namespace

void MainWindowState::_startServer() {
  if (!_sharedPath) return;
  if (_server) {
    // A start under way or a running server: point it at the folder, keep port and clients.
    _server->updateSharedPath(_sharedPath->toUtf8().toStdString());
    setState([&] { _isServerRunning = true; });
    return;
  }

  if (!_changePoster) {
    _changePoster = std::make_shared<ChangePoster>(this);
  }
  const std::optional<int> preferred =
      _serverPort > 0 ? std::optional<int>(_serverPort) : std::nullopt;
  auto server = std::make_shared<LocalServer>(
      _sharedPath->toUtf8().toStdString(), [poster = _changePoster] { poster->post(); }, preferred);
  server->setAssetRoot(assetsFolder());
  _server = server;

  struct Outcome {
    int port = 0;
    QString error;
  };
  QtConcurrent::run(&_serverCalls, [server]() -> Outcome {
    try {
      return {server->start(), {}};
    } catch (const std::exception& error) {
      return {0, QString::fromLocal8Bit(error.what())};
    }
  }).then(this, [this, server](const Outcome& outcome) {
    if (outcome.error.isEmpty()) {
      finishStart(server, outcome.port);
    } else {
      failStart(server, outcome.error);
    }
  });
}

void MainWindowState::finishStart(std::shared_ptr<LocalServer> server, int port) {
  Preferences::open(this, [this, server, port](Preferences& preferences) {
    preferences.setValue(prefs::kLastUsedPort, port, this, [this, server, port](bool) {
      setState([&] {
        _serverPort = port;
        // A stop that came meanwhile has already taken the instance away.
        if (_server == server) _isServerRunning = true;
      });
    });
  });
}

void MainWindowState::failStart(const std::shared_ptr<LocalServer>& server, const QString& reason) {
  // Not even a free port could be bound: sharing stays off and the instance is dropped.
  if (_server == server) {
    setState([&] {
      _server.reset();
      _isServerRunning = false;
    });
  }
  showMessage(kSharingFailed.arg(reason));
}

void MainWindowState::_stopServer() {
  std::shared_ptr<LocalServer> server = _server;
  if (!server) {
    setState([&] { _isServerRunning = false; });
    return;
  }
  QtConcurrent::run(&_serverCalls, [server] {
    try {
      server->stop();
    } catch (...) {
      // The server goes either way: it is dropped below.
    }
  }).then(this, [this, server] {
    if (_server == server) _server.reset();
    if (!_server) setState([&] { _isServerRunning = false; });
  });
}

void MainWindowState::_toggleServer() {
  if (_isServerRunning) {
    _stopServer();
    showMessage(kSharingStopped, MessageBar::kShort);
  } else {
    _startServer();
    showMessage(kSharingRestarted, MessageBar::kShort);
  }
}

QString MainWindowState::_serverUrl() const {
  return QStringLiteral("http://") + _localIp + QLatin1Char(':') + QString::number(_serverPort);
}

}  // namespace pelmar
