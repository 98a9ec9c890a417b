/*
 * Holds the window's state and decides which screen shows it. Feature signals and setState each
 * queue at most one rebuild per turn of the event loop. A rebuild asks screenKind what the state
 * calls for, refreshes the shown screen in place when the kind is unchanged, and otherwise builds
 * a new screen and hands it to the window. Start-up runs from the event loop and ends loading only
 * after the preferences, the local address and the remote configuration are all in. Most other
 * methods forward to the share, remote or update feature.
 */
#include "main/window/main_window_state.h"

#include "main/platform/preferences.h"
#include "main/remote/remote_share_client.h"
#include "main/remote/remote_share_view.h"
#include "main/screens/desktop_layout.h"
#include "main/screens/loading_screen.h"
#include "main/screens/small_screen_layout.h"
#include "main/screens/welcome_screen.h"
#include "main/share/folder_choice.h"
#include "main/share/share_actions.h"
#include "main/share/share_settings_view.h"
#include "main/update/update_screen.h"
#include "main/window/main_window.h"
#include "main/window/texts.h"

namespace pelmar {

MainWindowState::MainWindowState(MainWindow* window)
    : _window(window), _pageWidth(window->width()), _remote(window) {
  // Any feature's change is shown on the next turn of the event loop, once for all of them.
  connect(&_share, &ShareController::changed, this, [this] { setState(); });
  connect(&_remote, &RemoteBrowser::changed, this, [this] { setState(); });
  connect(&_update, &UpdateController::changed, this, [this] { setState(); });
  connect(&_share, &ShareController::message, this,
          [this](const QString& text, std::chrono::milliseconds duration) {
            showMessage(text, duration);
          });
  connect(&_remote, &RemoteBrowser::message, this,
          [this](const QString& text) { showMessage(text); });
  connect(&_update, &UpdateController::message, this, &MainWindowState::showMessage);
  // The view starts at 0, so the remote channel starts closed.
  _remote.client().setShown(_selectedView == 1);
  // Built synchronously, so the window has a screen before the event loop runs; with _isLoading
  // still true, that screen is the loading screen.
  rebuild();
  // Queued, so the constructor returns and MainWindow connects its shortcuts to this state before
  // any preference is read.
  QMetaObject::invokeMethod(this, &MainWindowState::_initializeApp, Qt::QueuedConnection);
}

// Disposal: the remote channel is closed without waiting; the share server is not stopped.
MainWindowState::~MainWindowState() = default;

void MainWindowState::selectView(int view) {
  _selectedView = view;
  // The remote share's channel is held only while its view is shown.
  _remote.client().setShown(view == 1);
  setState();
}

void MainWindowState::setState(const std::function<void()>& change) {
  if (change) {
    change();
  }
  // A rebuild already queued reads the state as it is when it runs, so further changes in the same
  // turn need no second one.
  if (_rebuildPending) {
    return;
  }
  _rebuildPending = true;
  QMetaObject::invokeMethod(this, &MainWindowState::rebuild, Qt::QueuedConnection);
}

void MainWindowState::rebuild() {
  // Cleared first, so a setState made while the screen is showing the state queues another rebuild
  // instead of being dropped.
  _rebuildPending = false;
  const ScreenKind kind = screenKind();
  Screen* shown = _window->screen();
  // For example, a page growing from 800 to 900 stays Desktop, so the same layout only refreshes;
  // shrinking it to 700 gives SmallScreen and a new screen.
  if (shown && _shownKind == kind) {
    shown->showState(*this);
  } else {
    _shownKind = kind;
    _window->setScreen(build());
  }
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
      // pending counts the two answers still awaited, the local address and the remote
      // configuration; whichever arrives second runs the body of finish.
      int pending = 2;
    };
    // Shared, because the two callbacks outlive this lambda and both read or write it.
    auto remembered = std::make_shared<Remembered>();
    remembered->hasOpenedBefore = preferences.getBool(prefs::kHasOpenedBefore).value_or(false);
    remembered->sharedPath = preferences.getString(prefs::kLastSharedPath);
    remembered->port = preferences.getInt(prefs::kLastUsedPort);

    auto finish = [this, remembered] {
      if (--remembered->pending > 0) {
        return;
      }
      _hasOpenedBefore = remembered->hasOpenedBefore;
      _share.restore(remembered->sharedPath, remembered->port);
      _update.announce(remembered->config);
      // Everything remembered is applied together, and loading ends once, so the first real screen
      // already shows all of it.
      setState([&] { _isLoading = false; });
    };
    _fetchLocalIp(finish);
    // An empty configuration still counts as an answer, so start-up ends even when nothing comes
    // back.
    ApiService::fetchConfig(this, [remembered, finish](std::optional<TransfertConfig> config) {
      remembered->config = std::move(config);
      finish();
    });
  });
}

void MainWindowState::_fetchLocalIp(std::function<void()> done) {
  _share.fetchLocalIp(std::move(done));
}

// ---- share control

void MainWindowState::_startServer() {
  _share.start();
}

void MainWindowState::_stopServer() {
  _share.stop();
}

void MainWindowState::_toggleServer() {
  if (!_share.isServerRunning() && !_share.sharedPath()) {
    // Nothing to share yet: asking for a folder beats saying that sharing restarted.
    showMessage(texts::kChooseFolderFirst);
    _selectFolder();
    return;
  }
  _share.toggle();
}

QString MainWindowState::_serverUrl() const {
  return _share.serverUrl();
}

// ---- onboarding and folder choice

void MainWindowState::_skipOnboarding() {
  Preferences::open(this, [this](Preferences& preferences) {
    preferences.setValue(prefs::kHasOpenedBefore, true);
    // The next line dereferences sharedPath, so this call must leave a folder set whether or not
    // one had been chosen before.
    _share.useFolderIfNone(defaultSharedFolder());
    // Remembered, so that the next start can share it again.
    const QString folder = *_share.sharedPath();
    // Only after the path is stored does this mark the first opening done, swap the welcome screen
    // for the main layout, and start the server.
    preferences.setValue(prefs::kLastSharedPath, folder, this, [this](bool) {
      _hasOpenedBefore = true;
      setState();
      _share.start();
    });
  });
}

void MainWindowState::_selectFolder() {
  // _hasOpenedBefore is set only from the chooser's callback, so the welcome screen stays until
  // the chooser calls back.
  _share.chooseFolder(_window, [this] { _hasOpenedBefore = true; });
}

void MainWindowState::_openNativeFileManager() {
  _share.openFolder();
}

void MainWindowState::_openExternalShareLink() {
  openShareLinkSite();
}

// ---- update screen

void MainWindowState::_downloadAndInstall(const QString& address) {
  _update.downloadAndInstall(address);
}

// ---- remote share browser

QString MainWindowState::_cleanBaseUrl(const QString& text) {
  return RemoteShareClient::_cleanBaseUrl(text);
}

void MainWindowState::_fetchRemoteShare(std::function<void()> done) {
  _remote.explore(std::move(done));
}

void MainWindowState::_connectRemoteWebSocket(const QString& baseAddress) {
  _remote.client()._connectRemoteWebSocket(baseAddress);
}

RemoteShareClient& MainWindowState::remoteClient() {
  return _remote.client();
}

std::shared_ptr<const RemoteListing> MainWindowState::remoteListing() const {
  return _remote.listing();
}

void MainWindowState::_previewImage(const QString& name, const QString& previewAddress) {
  _remote.preview(name, previewAddress);
}

void MainWindowState::_downloadRemoteFile(const QString& downloadAddress) {
  _remote.download(downloadAddress);
}

void MainWindowState::_showDeleteDialog(const QJsonObject& entry) {
  _remote.askDelete(entry);
}

void MainWindowState::_showRenameDialog(const QJsonObject& entry) {
  _remote.askRename(entry);
}

void MainWindowState::_showCreateFolderDialog() {
  _remote.askCreateFolder();
}

void MainWindowState::_uploadRemoteFiles(std::function<void()> done) {
  _remote.upload(std::move(done));
}

// ---- screens

MainWindowState::ScreenKind MainWindowState::screenKind() const {
  // The checks run in priority order: loading, then an offered update, then the first opening, and
  // only then the width. An update offered to a first-time user therefore shows before onboarding,
  // and a page exactly 750 wide gets the desktop layout.
  if (_isLoading) {
    return ScreenKind::Loading;
  }
  if (_update.isOffered()) {
    return ScreenKind::Update;
  }
  if (!_hasOpenedBefore) {
    return ScreenKind::Welcome;
  }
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
      return _buildMainLayouts();
  }
  // Reached only for a value outside the enumeration, which falls back to the loading screen.
  return _buildLoadingScreen();
}

Screen* MainWindowState::_buildLoadingScreen() {
  // The only builder whose screen is not passed through shown.
  return new LoadingScreen;
}

Screen* MainWindowState::_buildUpdateAlert() {
  return shown(new UpdateScreen(
      {.install = [this] { _update.install(); }, .dismiss = [this] { _update.dismiss(); }}));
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

Screen* MainWindowState::_buildShareSettingsView() {
  return shown(new ShareSettingsView(
      {.toggleServer = [this] { _toggleServer(); },
       .copyAddress = [this] { _share.copyAddress(); },
       .openFolder = [this] { _openNativeFileManager(); },
       .addFiles = [this](const QStringList& paths) { _share.addToShare(paths); }}));
}

Screen* MainWindowState::_buildRemoteShareView() {
  return shown(new RemoteShareView(
      {.editAddress = [this](const QString& text) { _remote.addressController().setText(text); },
       .explore = [this] { _fetchRemoteShare(); },
       .openFolder = [this](const QString& path) { _remote.openFolder(path); },
       .preview = [this](const QString& name,
                         const QString& address) { _previewImage(name, address); },
       .download = [this](const QString& address) { _downloadRemoteFile(address); },
       .rename = [this](const QJsonObject& entry) { _showRenameDialog(entry); },
       .remove = [this](const QJsonObject& entry) { _showDeleteDialog(entry); },
       .createFolder = [this] { _showCreateFolderDialog(); },
       .upload = [this] { _uploadRemoteFiles(); }}));
}

}  // namespace pelmar
