/*
 * Holds everything the main window shows and turns changes into screens. Handlers change fields
 * inside setState, which queues a single rebuild for the next turn of the event loop; rebuild
 * either lets the shown screen re-read the state or, when the kind of screen changes, builds a new
 * one. Start-up reads remembered preferences, then waits for both the local address lookup and the
 * update check before leaving the loading screen. The kind of screen follows a fixed priority:
 * loading, a pending update, welcome, then the desktop or small-screen layout by page width.
 * Builders give each screen callbacks that lead back into this state.
 */
#include "main/main_window_state.h"

#include <QWebSocket>
#include <QtConcurrent>

#include "main/change_poster.h"
#include "main/desktop_layout.h"
#include "main/loading_screen.h"
#include "main/local_address.h"
#include "main/main_window.h"
#include "main/preferences.h"
#include "main/remote_share_client.h"
#include "main/remote_share_view.h"
#include "main/share_settings_view.h"
#include "main/small_screen_layout.h"
#include "main/update_screen.h"
#include "main/welcome_screen.h"
#include "server/local_server.h"

namespace pelmar {

MainWindowState::MainWindowState(MainWindow* window)
    : _remoteAddressController(std::make_unique<TextEditController>()),
      _window(window),
      _pageWidth(window->width()) {
  // A single thread makes server starts and stops run one after another, in the order they were
  // queued.
  _serverCalls.setMaxThreadCount(1);
  // _isLoading starts true, so the window shows the loading screen at once.
  rebuild();
  // Queued so start-up begins only after the constructor has returned and the window holds this
  // state.
  QMetaObject::invokeMethod(this, &MainWindowState::_initializeApp, Qt::QueuedConnection);
}

MainWindowState::~MainWindowState() {
  // Disposal: the remote channel is closed without waiting, the address controller goes; the
  // share server is not stopped.
  if (_remoteSocket) {
    _remoteSocket->close();
    // Ownership is given up and deletion left to the event loop, so the socket is not destroyed
    // while it may still be in use.
    _remoteSocket.release()->deleteLater();
  }
  _remoteAddressController.reset();
  if (_changePoster) {
    _changePoster->detach();
  }
  // Blocks until every queued server start or stop has run, so none of them outlives the state.
  _serverCalls.waitForDone();
}

void MainWindowState::setState(const std::function<void()>& change) {
  if (change) {
    change();
  }
  // Several changes in one turn share one rebuild: for example, three setState calls from a single
  // handler queue one rebuild, because the flag stays set until that rebuild runs.
  if (_rebuildPending) {
    return;
  }
  _rebuildPending = true;
  QMetaObject::invokeMethod(this, &MainWindowState::rebuild, Qt::QueuedConnection);
}

void MainWindowState::rebuild() {
  // Cleared first, so a setState made while the screen rebuilds queues another rebuild rather than
  // being lost.
  _rebuildPending = false;
  const ScreenKind kind = screenKind();
  Screen* shown = _window->screen();
  // Same kind and a screen already shown: it re-reads the state instead of being replaced.
  if (shown && _shownKind == kind) {
    shown->showState(*this);
  } else {
    _shownKind = kind;
    _window->setScreen(build());
  }
  // Keyboard shortcuts stay off for as long as the loading screen is up.
  _window->setShortcutsEnabled(!_isLoading);
  emit rebuilt();
}

void MainWindowState::showMessage(const QString& text, std::chrono::milliseconds duration,
                                  const QColor& background) {
  _window->messageBar()->showMessage(text, duration, background);
}

void MainWindowState::pageWidthChanged(int width) {
  _pageWidth = width;
  // Only a change of layout needs the window's attention; Qt lays out the rest.
  if (_shownKind && screenKind() != *_shownKind) {
    setState();
  }
}

// ---- start-up

void MainWindowState::_initializeApp() {
  Preferences::open(this, [this](Preferences& preferences) {
    struct Remembered {
      bool hasOpenedBefore = false;
      std::optional<QString> sharedPath;
      std::optional<int> port;
      std::optional<TransfertConfig> config;
      // Two answers are awaited, the local address and the update check. Whichever comes second
      // applies every field in one setState.
      int pending = 2;
    };
    // Shared so that both callbacks can keep the record after this lambda returns.
    auto remembered = std::make_shared<Remembered>();
    remembered->hasOpenedBefore = preferences.getBool(prefs::kHasOpenedBefore).value_or(false);
    remembered->sharedPath = preferences.getString(prefs::kLastSharedPath);
    remembered->port = preferences.getInt(prefs::kLastUsedPort);

    auto finish = [this, remembered] {
      if (--remembered->pending > 0) {
        return;
      }
      // Capturing by reference is fine here because setState runs the change before returning.
      setState([&] {
        _hasOpenedBefore = remembered->hasOpenedBefore;
        _sharedPath = remembered->sharedPath;
        _updateConfig = remembered->config;
        // With no remembered port, _serverPort keeps its current value (0 means none known).
        if (remembered->port) {
          _serverPort = *remembered->port;
        }
        _isLoading = false;
      });
    };
    _fetchLocalIp(finish);
    // With this as context, the answer is delivered on this object's thread, and not at all once
    // this object is gone. A failed check gives nothing, so start-up still finishes.
    ApiService::fetchConfig(this, [remembered, finish](std::optional<TransfertConfig> config) {
      remembered->config = std::move(config);
      finish();
    });
  });
}

void MainWindowState::_fetchLocalIp(std::function<void()> done) {
  const InterfaceLister lister = interfaceLister();
  // The interface lookup runs on a pool thread, and the lister is copied into the task.
  QtConcurrent::run([lister]() -> std::optional<QString> {
    try {
      return pickLocalIpv4(lister());
    } catch (...) {
      return std::nullopt;  // no address known: the loopback one stays
    }
  }).then(this, [this, done = std::move(done)](std::optional<QString> address) {
    // With no address, _localIp keeps its loopback default; done still runs, so start-up is not
    // held up.
    if (address) {
      setState([&] { _localIp = *address; });
    }
    if (done) {
      done();
    }
  });
}

// ---- screens

MainWindowState::ScreenKind MainWindowState::screenKind() const {
  if (_isLoading) {
    return ScreenKind::Loading;
  }
  // The update screen comes only with a non-empty remote version that differs from the
  // application's. For example, "1.1" against "1.0" gives Update.
  if (_updateConfig && ApiService::needsUpdate(_updateConfig->version)) {
    return ScreenKind::Update;
  }
  if (!_hasOpenedBefore) {
    return ScreenKind::Welcome;
  }
  // A width of 750 gives Desktop; a width of 749 gives SmallScreen.
  return _pageWidth >= kDesktopMinWidth ? ScreenKind::Desktop : ScreenKind::SmallScreen;
}

Screen* MainWindowState::build() {
  switch (screenKind()) {
    case ScreenKind::Loading:
      return _buildLoadingScreen();
    case ScreenKind::Update:
      return _buildUpdateAlert();
    case ScreenKind::Welcome:
      return _buildWelcomeOnboarding();
    case ScreenKind::Desktop:
    case ScreenKind::SmallScreen:
      // Both layout kinds share one builder, which chooses again by width.
      return _buildMainLayouts();
  }
  return _buildLoadingScreen();
}

Screen* MainWindowState::_buildLoadingScreen() {
  // The one screen built without shown(): it gets neither state nor callbacks.
  return new LoadingScreen;
}

Screen* MainWindowState::_buildUpdateAlert() {
  // Dismissing drops _updateConfig, so screenKind no longer returns Update and the next rebuild
  // moves on to the next kind.
  return shown(new UpdateScreen(
      {.install =
           [this] {
             // Without an address the button does nothing.
             const QString address =
                 _updateConfig ? _updateConfig->downloadUrl.value_or(QString()) : QString();
             if (!address.isEmpty()) {
               _downloadAndInstall(address);
             }
           },
       .dismiss = [this] { setState([this] { _updateConfig.reset(); }); }}));
}

Screen* MainWindowState::_buildWelcomeOnboarding() {
  return shown(new WelcomeScreen(
      {.selectFolder = [this] { _selectFolder(); }, .skip = [this] { _skipOnboarding(); }}));
}

Screen* MainWindowState::_buildMainLayouts() {
  return screenKind() == ScreenKind::Desktop ? _buildDesktopLayout() : _buildSmallScreenLayout();
}

Screen* MainWindowState::_buildDesktopLayout() {
  return shown(new DesktopLayout(mainLayoutParts(NavItem::Kind::Sidebar)));
}

Screen* MainWindowState::_buildSmallScreenLayout() {
  return shown(new SmallScreenLayout(mainLayoutParts(NavItem::Kind::BottomBar)));
}

// Not reached through build(): buildViewArea picks it as the view area for view 0.
Screen* MainWindowState::_buildShareSettingsView() {
  return shown(new ShareSettingsView({.toggleServer = [this] { _toggleServer(); },
                                      .copyAddress = [this] { copyServerUrl(); },
                                      .openFolder = [this] { _openNativeFileManager(); }}));
}

Screen* MainWindowState::_buildRemoteShareView() {
  // editAddress writes into the controller without setState, so typing queues no rebuild.
  // openFolder changes _remotePath and queues one.
  return shown(new RemoteShareView(
      {.editAddress = [this](const QString& text) { _remoteAddressController->setText(text); },
       .explore = [this] { _fetchRemoteShare(); },
       .openFolder = [this](const QString& path) { setState([&] { _remotePath = path; }); },
       .preview = [this](const QString& name,
                         const QString& address) { _previewImage(name, address); },
       .download = [this](const QString& address) { _downloadRemoteFile(address); },
       .rename = [this](const QJsonObject& entry) { _showRenameDialog(entry); },
       .remove = [this](const QJsonObject& entry) { _showDeleteDialog(entry); },
       .createFolder = [this] { _showCreateFolderDialog(); },
       .upload = [this] { _uploadRemoteFiles(); }}));
}

}  // namespace pelmar
