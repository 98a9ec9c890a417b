/*
 * Runs the share server for the window and keeps its state: start builds a LocalServer, runs its
 * blocking start on a one-thread pool and, back on the controller's thread, saves the bound port
 * in the preferences before marking sharing on. Stop goes through the same pool, so starts and
 * stops end in call order. Each continuation compares its instance with _server, so a late answer
 * for a replaced instance changes nothing. Server callbacks go through one shared ChangePoster.
 * Dropped files are copied on a worker thread that reports progress as messages, and every state
 * change emits changed().
 */
#include "main/share/share_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent>
#include <exception>

#include "main/platform/local_address.h"
#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"
#include "main/share/change_poster.h"
#include "main/share/folder_copy.h"
#include "main/share/share_actions.h"
#include "main/startup/app_host.h"
#include "main/window/message_bar.h"
#include "main/window/texts.h"
#include "server/activity.h"
#include "server/local_server.h"

namespace pelmar {

ShareController::ShareController(QObject* parent) : QObject(parent) {
  // One thread, so a stop queued behind a start runs only once that start has returned.
  _serverCalls.setMaxThreadCount(1);
}

ShareController::~ShareController() {
  *_stopCopies = true;
  if (_changePoster) {
    _changePoster->detach();
  }
  _serverCalls.waitForDone();
}

QString ShareController::serverUrl() const {
  return QStringLiteral("http://") + _localIp + QLatin1Char(':') + QString::number(_serverPort);
}

void ShareController::restore(std::optional<QString> sharedPath, std::optional<int> port) {
  // An absent path replaces the current one, while an absent port keeps the port already held.
  _sharedPath = std::move(sharedPath);
  if (port) {
    _serverPort = *port;
  }
  emit changed();
}

void ShareController::fetchLocalIp(std::function<void()> done) {
  const InterfaceLister lister = interfaceLister();
  QtConcurrent::run([lister]() -> std::optional<QString> {
    try {
      return pickLocalIpv4(lister());
    } catch (...) {
      return std::nullopt;  // no address known: the loopback one stays
    }
  }).then(this, [this, done = std::move(done)](std::optional<QString> address) {
    // With no address, the loopback default stays and changed() is not emitted, but done still
    // runs.
    if (address) {
      _localIp = *address;
      emit changed();
    }
    if (done) {
      done();
    }
  });
}

void ShareController::setRunning(bool running) {
  _isServerRunning = running;
  emit changed();
}

void ShareController::start() {
  // Without a folder nothing starts and no state changes.
  if (!_sharedPath) return;
  if (_server) {
    // A start under way or a running server: point it at the folder, keep port and clients.
    _server->updateSharedPath(_sharedPath->toUtf8().toStdString());
    // Marked running at once, even if the first start has not yet returned its port.
    setRunning(true);
    return;
  }

  // One poster serves every server this controller creates; the callbacks capture the shared
  // pointer, not this.
  if (!_changePoster) {
    _changePoster = std::make_shared<ChangePoster>(this);
  }
  const std::optional<int> preferred =
      _serverPort > 0 ? std::optional<int>(_serverPort) : std::nullopt;
  auto server = std::make_shared<LocalServer>(
      _sharedPath->toUtf8().toStdString(), [poster = _changePoster] { poster->post(); }, preferred);
  server->setAssetRoot(assetsFolder());
  server->setOnActivity(
      [poster = _changePoster](const Activity& activity) { poster->postActivity(activity); });
  // Stored before the start returns, so a stop or useFolder called in between finds this instance.
  _server = server;

  // An empty error means the start returned the port.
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

void ShareController::finishStart(const std::shared_ptr<LocalServer>& server, int port) {
  Preferences::open(this, [this, server, port](Preferences& preferences) {
    preferences.setValue(prefs::kLastUsedPort, port, this, [this, server, port](bool) {
      // The port is kept even when a stop came meanwhile, so the next start asks for it again; the
      // write's bool is ignored.
      _serverPort = port;
      // A stop that came meanwhile has already taken the instance away.
      if (_server == server) _isServerRunning = true;
      emit changed();
    });
  });
}

void ShareController::failStart(const std::shared_ptr<LocalServer>& server, const QString& reason) {
  // Not even a free port could be bound: sharing stays off and the instance is dropped.
  if (_server == server) {
    _server.reset();
    setRunning(false);
  }
  // Sent even when a newer instance has replaced this one.
  emit message(texts::kSharingFailed.arg(reason), MessageBar::kDefault);
}

void ShareController::stop() {
  // Copied so that the continuation can tell whether _server still holds this instance.
  std::shared_ptr<LocalServer> server = _server;
  if (!server) {
    setRunning(false);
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
    // If a new start put another instance in _server meanwhile, its running state is left to that
    // start.
    if (!_server) setRunning(false);
  });
}

void ShareController::toggle() {
  // Chosen from the flag: a start that has not returned counts as stopped, and start() then takes
  // its update branch.
  if (_isServerRunning) {
    stop();
    // Sent at once, before the stop or start has ended or failed.
    emit message(texts::kSharingStopped, MessageBar::kShort);
  } else {
    start();
    emit message(texts::kSharingRestarted, MessageBar::kShort);
  }
}

void ShareController::useFolder(const QString& path) {
  _sharedPath = path;
  emit changed();
  // A server whose start has not returned counts as not running here, so start() points it at the
  // new folder.
  if (!_server || !_isServerRunning) {
    start();
  } else {
    // Same port, same clients: they are told to reload, the window rebuilds.
    _server->updateSharedPath(path.toUtf8().toStdString());
  }
}

void ShareController::useFolderIfNone(const QString& path) {
  if (!_sharedPath) {
    _sharedPath = path;
    emit changed();
  }
}

void ShareController::chooseFolder(QWidget* parent, std::function<void()> chosen) {
  FilePicker* picker = PlatformServices::instance().filePicker.get();
  if (!picker) {
    emit message(texts::kPickerMissing, MessageBar::kDefault);
    return;
  }
  // The picker answers later; if the controller is destroyed first, self becomes null and the
  // answer is dropped.
  QPointer<ShareController> self(this);
  picker->pickFolder(parent, texts::kFolderPickerTitle,
                     [self, chosen = std::move(chosen)](std::optional<QString> answer) {
                       if (!self || !answer) return;
                       const QString path = *answer;
                       Preferences::open(self, [self, path, chosen](Preferences& preferences) {
                         // Written in call order: once the second is on disk, so is the first.
                         preferences.setValue(prefs::kHasOpenedBefore, true);
                         preferences.setValue(prefs::kLastSharedPath, path, self,
                                              [self, path, chosen](bool) {
                                                if (!self) return;
                                                // chosen runs before the folder is shared, while the
                                                // state still holds the old folder.
                                                if (chosen) chosen();
                                                self->useFolder(path);
                                              });
                       });
                     });
}

void ShareController::openFolder() const {
  if (!_sharedPath) {
    return;
  }
  ProcessStarter* starter = PlatformServices::instance().processStarter.get();
  if (!starter) {
    return;
  }
  // Not followed: the file manager lives on its own.
  const FileManagerCommand command = fileManagerCommand(*_sharedPath);
  starter->startDetached(command.program, command.arguments);
}

void ShareController::copyAddress() {
  // Not waited for, and said in any case.
  if (Clipboard* clipboard = PlatformServices::instance().clipboard.get()) {
    clipboard->setText(serverUrl());
  }
  emit message(texts::kLinkCopied, MessageBar::kDefault);
}

namespace {

// Only the newest 50 descriptions are kept.
constexpr qsizetype kActivityKept = 50;

// The last non-empty part of a slash-separated path: "docs/a.txt" gives "a.txt", "docs/" gives
// "docs", and "/" has none, so the whole text is returned.
QString nameOf(const std::string& path) {
  const QString text = QString::fromStdString(path);
  const QString name = text.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
  return name.isEmpty() ? text : name;
}

QString describe(const Activity& activity) {
  const QString client = QString::fromStdString(activity.client);
  const auto& paths = activity.paths;
  switch (activity.kind) {
    case Activity::Kind::received:
      return paths.size() == 1 ? texts::kReceivedOne.arg(nameOf(paths.front()), client)
                               : texts::kReceivedMany.arg(paths.size()).arg(client);
    case Activity::Kind::renamed:
      return texts::kRenamedBy.arg(nameOf(paths.front()), nameOf(paths.back()), client);
    case Activity::Kind::deleted:
      return texts::kDeletedBy.arg(nameOf(paths.front()), client);
    case Activity::Kind::folderMade:
      return texts::kFolderMadeBy.arg(nameOf(paths.front()), client);
  }
  // Reached only for a kind the switch does not list; the empty text is still recorded.
  return {};
}

}  // namespace

void ShareController::recordActivity(const Activity& activity) {
  // Guards describe(), which reads front() on every path list.
  if (activity.paths.empty()) return;
  const QString text = describe(activity);
  _activity.prepend(text);
  // Newest first, so a 51st entry pushes the oldest off the end.
  if (_activity.size() > kActivityKept) _activity.resize(kActivityKept);
  emit changed();
  // Only received files are also shown as a message; other kinds only go to the list.
  if (activity.kind == Activity::Kind::received) emit message(text, MessageBar::kDefault);
}

void ShareController::addToShare(const QStringList& paths) {
  if (!_sharedPath) {
    emit message(texts::kChooseFolderFirst, MessageBar::kDefault);
    return;
  }
  if (paths.isEmpty()) {
    emit message(texts::kDropNotLocal, MessageBar::kDefault);
    return;
  }
  _copying = true;
  emit changed();
  QPointer<ShareController> self(this);
  // Copied now, so choosing another folder during the copy does not change where these files go.
  const QString target = *_sharedPath;
  const std::shared_ptr<std::atomic<bool>> stop = _stopCopies;
  // The percent shown, so that the window hears of each step once.
  auto shown = std::make_shared<std::atomic<int>>(-1);
  auto progress = [self, shown](qint64 done, qint64 total) {
    // Integer percent: 512 of 1024 gives 50; a total of 0 counts as done, 100.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    // exchange returns the previous percent, so repeated calls at 50 post only the first.
    if (shown->exchange(percent) == percent) return;
    // Called on the worker thread, so the message is queued to the controller's thread.
    QMetaObject::invokeMethod(
        self,
        [self, percent] {
          if (self && self->_copying) {
            emit self->message(texts::kCopying.arg(percent), MessageBar::kDefault);
          }
        },
        Qt::QueuedConnection);
  };
  QtConcurrent::run([paths, target, stop, progress] {
    return copyIntoFolder(paths, target, progress, *stop);
  }).then(this, [this](const FolderCopyOutcome& outcome) {
    // Cleared first, so progress messages still queued are dropped by their _copying check.
    _copying = false;
    if (_server) _server->broadcastRefresh();
    emit changed();
    if (!outcome.failed.isEmpty()) {
      emit message(texts::kCopyFailed.arg(outcome.failed.join(QStringLiteral(", "))),
                   MessageBar::kDefault);
    } else if (outcome.added.size() == 1) {
      emit message(texts::kAddedOne.arg(outcome.added.front()), MessageBar::kDefault);
    } else {
      // Also reached when nothing was added and nothing failed, giving a count of 0.
      emit message(texts::kAddedMany.arg(outcome.added.size()), MessageBar::kDefault);
    }
  });
}

}  // namespace pelmar
