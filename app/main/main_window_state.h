#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api_service/api_service.h"
#include "main/message_bar.h"
#include "main/text_edit_controller.h"

class QShortcut;
class QVBoxLayout;
class QWebSocket;
class QWidget;

namespace pelmar {

class LocalServer;
class MainWindow;
struct ChangePoster;

// Everything the window shows. Handlers change the fields inside setState(), which then
// rebuilds the window; screen builders (_build…) only read them.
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

  // Runs `change` and rebuilds the window once, on the next turn of the event loop.
  void setState(const std::function<void()>& change = {});

  // A transient message at the bottom of the window.
  void showMessage(const QString& text, std::chrono::milliseconds duration = MessageBar::kDefault,
                   const QColor& background = QColor());
  MessageBar* messageBar() const { return _messageBar; }
  MainWindow* window() const { return _window; }
  QWidget* page() const { return _page; }
  // The screen now shown.
  QWidget* content() const { return _content; }

  // ---- start-up
  void _initializeApp();
  void _fetchLocalIp(std::function<void()> done = {});

  // ---- share control
  void _startServer();
  void _stopServer();
  void _toggleServer();
  QString _serverUrl() const;

  // ---- screens
  QWidget* build();
  QWidget* _buildLoadingScreen();
  QWidget* _buildMainLayouts();
  QWidget* _buildUpdateAlert();
  QWidget* _buildWelcomeOnboarding();
  QWidget* _buildDesktopLayout();
  QWidget* _buildSmallScreenLayout();

  // The page's width changed; the layout may change with it.
  void pageWidthChanged(int width);

  // ---- onboarding, folder choice, share settings view, layouts
  void _skipOnboarding();
  void _selectFolder();
  void _openNativeFileManager();
  void _openExternalShareLink();
  QWidget* _buildShareSettingsView();
  QWidget* _buildRemoteShareView();
  QWidget* _buildSidebarItem(bool highlighted, std::function<void()> onTap,
                             const QString& iconMarkup, const QString& label);
  QWidget* _buildBottomNavItem(bool highlighted, std::function<void()> onTap,
                               const QString& iconMarkup, const QString& label);

 signals:
  // After each rebuild; tests wait for it.
  void rebuilt();

 private:
  void rebuild();
  void finishStart(std::shared_ptr<LocalServer> server, int port);
  void failStart(const std::shared_ptr<LocalServer>& server, const QString& reason);

  MainWindow* _window;
  QWidget* _page;
  QVBoxLayout* _pageLayout;
  QPointer<QWidget> _content;
  MessageBar* _messageBar;
  QShortcut* _toggleControl;
  QShortcut* _toggleMeta;
  bool _rebuildPending = false;
  bool _builtWide = true;
  std::shared_ptr<ChangePoster> _changePoster;
  // Starts and stops block for a while: they run here, one at a time, in call order.
  QThreadPool _serverCalls;
};

}  // namespace pelmar
