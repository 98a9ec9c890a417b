#pragma once

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "main/remote/remote_browser.h"
#include "main/screens/main_layout.h"
#include "main/share/share_controller.h"
#include "main/update/update_controller.h"
#include "main/widgets/nav_item.h"
#include "main/window/message_bar.h"

namespace pelmar {

class MainWindow;
class RemoteListing;
class RemoteShareClient;
class Screen;

// What the window shows: the kind of screen, the view chosen in the main layouts, and the three
// features, each of which owns its state: sharing (share()), browsing a remote share (remote())
// and the update (update()). When any of them changes, the window shows the new state on the
// next turn of the event loop: the screen shown follows it in place, and only a change of the
// kind of screen (loading, update, welcome, desktop or small-screen layout) puts a new one in
// its place. The screen builders (_build…) forward to the screen classes, which only read.
class MainWindowState : public QObject {
  Q_OBJECT
 public:
  // Below this width of the page the small-screen layout is used (logical pixels).
  static constexpr int kDesktopMinWidth = 750;

  explicit MainWindowState(MainWindow* window);
  ~MainWindowState() override;  // disposal

  // The kinds of screen; a screen is made anew only when the kind changes.
  enum class ScreenKind { Loading, Update, Welcome, Desktop, SmallScreen };

  ShareController& share() { return _share; }
  const ShareController& share() const { return _share; }
  RemoteBrowser& remote() { return _remote; }
  const RemoteBrowser& remote() const { return _remote; }
  UpdateController& update() { return _update; }
  const UpdateController& update() const { return _update; }

  // Until the preferences, the address and the update information have been read.
  bool isLoading() const { return _isLoading; }
  bool hasOpenedBefore() const { return _hasOpenedBefore; }
  int selectedView() const { return _selectedView; }  // 0: share settings, 1: remote share
  void selectView(int view);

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

  // ---- remote share browser
  static QString _cleanBaseUrl(const QString& text);
  void _fetchRemoteShare(std::function<void()> done = {});
  void _connectRemoteWebSocket(const QString& baseAddress);
  RemoteShareClient& remoteClient();
  std::shared_ptr<const RemoteListing> remoteListing() const;

  // ---- remote file actions
  void _previewImage(const QString& name, const QString& previewAddress);
  void _downloadRemoteFile(const QString& downloadAddress);
  void _showDeleteDialog(const QJsonObject& entry);
  void _showRenameDialog(const QJsonObject& entry);
  void _showCreateFolderDialog();
  void _uploadRemoteFiles(std::function<void()> done = {});

 signals:
  // After the window has shown a state change; tests wait for it.
  void rebuilt();

 private:
  friend struct MainWindowStateProbe;

  void rebuild();
  // `screen` after it has shown the present state.
  template <typename S>
  S* shown(S* screen) {
    screen->showState(*this);
    return screen;
  }
  MainLayout::Parts mainLayoutParts(NavItem::Kind kind);

  MainWindow* _window;
  bool _isLoading = true;
  bool _hasOpenedBefore = false;
  int _selectedView = 0;
  int _pageWidth;
  std::optional<ScreenKind> _shownKind;
  bool _rebuildPending = false;
  ShareController _share;
  RemoteBrowser _remote;
  UpdateController _update;
};

}  // namespace pelmar
