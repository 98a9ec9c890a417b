#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api_service/api_service.h"
#include "main/main_layout.h"
#include "main/message_bar.h"
#include "main/text_edit_controller.h"
#include "main/widgets/screen_widgets.h"

class QWebSocket;

namespace pelmar {

class InstallerUpdate;
class LocalServer;
class MainWindow;
class RemoteListing;
class RemoteShareClient;
class Screen;
struct ChangePoster;

// Everything the window shows. Handlers change the fields inside setState(), after which the
// window shows the new state: the screen shown follows it in place, and only a change of the
// kind of screen (loading, update, welcome, desktop or small-screen layout) puts a new one in
// its place. The screen builders (_build…) forward to the screen classes, which only read the
// fields.
class MainWindowState : public QObject {
  Q_OBJECT
 public:
  // Below this width of the page the small-screen layout is used (logical pixels).
  static constexpr int kDesktopMinWidth = 750;

  explicit MainWindowState(MainWindow* window);
  ~MainWindowState() override;  // disposal

  // ---- the record
  std::unique_ptr<QWebSocket> _remoteSocket;
  std::optional<TransfertConfig> _updateConfig;
  bool _isLoading = true;
  bool _hasOpenedBefore = false;
  int _selectedView = 0;  // 0: share settings view, 1: remote share view
  std::optional<QString> _sharedPath;
  QString _localIp = QStringLiteral("127.0.0.1");
  int _serverPort = 0;  // 0: none known
  bool _isServerRunning = false;
  std::shared_ptr<LocalServer> _server;
  bool _isDownloadingUpdate = false;
  double _downloadProgress = 0.0;
  std::unique_ptr<TextEditController> _remoteAddressController;
  QJsonArray _remoteEntries;
  QString _remotePath;
  bool _remoteLoading = false;
  std::optional<QString> _remoteError;
  // Bytes sent and in all of the uploads to the remote share now in flight (0 of 0: none).
  qint64 _remoteUploadSent = 0;
  qint64 _remoteUploadTotal = 0;

  // The kinds of screen; a screen is made anew only when the kind changes.
  enum class ScreenKind { Loading, Update, Welcome, Desktop, SmallScreen };

  // Runs `change`; the window then shows the new state, once, on the next turn of the event
  // loop.
  void setState(const std::function<void()>& change = {});

  // A transient message at the bottom of the window.
  void showMessage(const QString& text, std::chrono::milliseconds duration = MessageBar::kDefault,
                   const QColor& background = QColor());
  MainWindow* window() const { return _window; }

  // ---- start-up
  void _initializeApp();
  void _fetchLocalIp(std::function<void()> done = {});

  // ---- share control
  void _startServer();
  void _stopServer();
  void _toggleServer();
  QString _serverUrl() const;

  // ---- screens
  // The kind of screen the state calls for at the page's present width.
  ScreenKind screenKind() const;
  // A new screen of that kind, showing the state.
  Screen* build();
  Screen* _buildLoadingScreen();
  Screen* _buildMainLayouts();
  Screen* _buildUpdateAlert();
  Screen* _buildWelcomeOnboarding();
  Screen* _buildDesktopLayout();
  Screen* _buildSmallScreenLayout();

  // ---- update screen
  // Downloads the installer at `address`, checks it and starts it, and ends the application;
  // on failure the update is offered again.
  void _downloadAndInstall(const QString& address);

  // The page's width changed; the layout may change with it.
  void pageWidthChanged(int width);

  // ---- onboarding, folder choice, share settings view, layouts
  void _skipOnboarding();
  void _selectFolder();
  void _openNativeFileManager();
  void _openExternalShareLink();
  Screen* _buildShareSettingsView();
  Screen* _buildRemoteShareView();
  NavItem* _buildSidebarItem(bool highlighted, std::function<void()> onTap,
                             const QString& iconMarkup, const QString& label);
  NavItem* _buildBottomNavItem(bool highlighted, std::function<void()> onTap,
                               const QString& iconMarkup, const QString& label);

  // ---- remote share browser (remote_share_state.cpp)
  static QString _cleanBaseUrl(const QString& text);
  void _fetchRemoteShare(std::function<void()> done = {});
  void _connectRemoteWebSocket(const QString& baseAddress);
  // Listings, live updates and change requests to the remote share; made on first use.
  RemoteShareClient& remoteClient();
  // The client's last listing, decoded and indexed; none before the first.
  std::shared_ptr<const RemoteListing> remoteListing() const;

  // ---- remote file actions (remote_share_state.cpp)
  void _previewImage(const QString& name, const QString& previewAddress);
  void _downloadRemoteFile(const QString& downloadAddress);
  void _showDeleteDialog(const QJsonObject& entry);
  void _showRenameDialog(const QJsonObject& entry);
  void _showCreateFolderDialog();
  // `done` runs once the upload and the listing after it have finished or failed.
  void _uploadRemoteFiles(std::function<void()> done = {});

 signals:
  // After the window has shown a state change; tests wait for it.
  void rebuilt();

 private:
  void rebuild();
  // `screen` after it has shown the present state.
  template <typename S>
  S* shown(S* screen) {
    screen->showState(*this);
    return screen;
  }
  MainLayout::Parts mainLayoutParts(NavItem::Kind kind);
  void copyServerUrl();
  void finishStart(std::shared_ptr<LocalServer> server, int port);
  void failStart(const std::shared_ptr<LocalServer>& server, const QString& reason);

  MainWindow* _window;
  int _pageWidth;
  std::optional<ScreenKind> _shownKind;
  bool _rebuildPending = false;
  std::shared_ptr<ChangePoster> _changePoster;
  QPointer<InstallerUpdate> _installerUpdate;
  // Starts and stops block for a while: they run here, one at a time, in call order.
  QThreadPool _serverCalls;
  std::unique_ptr<RemoteShareClient> _remoteClient;
};

}  // namespace pelmar
