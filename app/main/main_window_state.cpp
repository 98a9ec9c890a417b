#include "main/main_window_state.h"

#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QtConcurrent>

#include "main/change_poster.h"
#include "main/circular_progress.h"
#include "main/local_address.h"
#include "main/main_window.h"
#include "main/preferences.h"
#include "main/remote_share_client.h"
#include "main/theme.h"
#include "server/local_server.h"

namespace pelmar {

MainWindowState::MainWindowState(MainWindow* window)
    : _remoteAddressController(std::make_unique<TextEditController>()), _window(window) {
  auto* windowLayout = new QVBoxLayout(window);
  windowLayout->setContentsMargins(0, 0, 0, 0);
  // The page: window background, host of the message bar, and the focus scope that takes the
  // keyboard focus by itself.
  _page = new QWidget(window);
  _page->setObjectName(QStringLiteral("page"));
  _page->setAutoFillBackground(true);
  QPalette palette = _page->palette();
  palette.setColor(QPalette::Window, theme::kPageBackground);
  _page->setPalette(palette);
  _page->setFocusPolicy(Qt::StrongFocus);
  windowLayout->addWidget(_page);
  window->setFocusProxy(_page);

  _pageLayout = new QVBoxLayout(_page);
  _pageLayout->setContentsMargins(0, 0, 0, 0);
  _messageBar = new MessageBar(_page);

  // Ctrl+P and Meta+P toggle sharing wherever the focus is inside the window, again on each
  // key repeat. Not bound while loading.
  _toggleControl = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window);
  _toggleMeta = new QShortcut(QKeySequence(Qt::META | Qt::Key_P), window);
  for (QShortcut* shortcut : {_toggleControl, _toggleMeta}) {
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    shortcut->setEnabled(false);
    connect(shortcut, &QShortcut::activated, this, &MainWindowState::_toggleServer);
  }

  _serverCalls.setMaxThreadCount(1);
  rebuild();
  QMetaObject::invokeMethod(this, &MainWindowState::_initializeApp, Qt::QueuedConnection);
}

MainWindowState::~MainWindowState() {
  // Disposal: the remote channel is closed without waiting, the address controller goes; the
  // share server is not stopped.
  if (_remoteSocket) {
    _remoteSocket->close();
    _remoteSocket.release()->deleteLater();
  }
  _remoteAddressController.reset();
  if (_changePoster) _changePoster->detach();
  _serverCalls.waitForDone();
}

void MainWindowState::setState(const std::function<void()>& change) {
  if (change) change();
  if (_rebuildPending) return;
  _rebuildPending = true;
  QMetaObject::invokeMethod(this, &MainWindowState::rebuild, Qt::QueuedConnection);
}

void MainWindowState::rebuild() {
  _rebuildPending = false;
  // Keep the focus on the same control across the rebuild, found again by its name.
  QWidget* focus = QApplication::focusWidget();
  const bool focusInside = focus && _content && _content->isAncestorOf(focus);
  const QString focusName = focusInside ? focus->objectName() : QString();

  QWidget* next = build();
  // A screen that updates in place comes back as it is.
  const bool replaced = next != _content;
  if (replaced) {
    if (_content) {
      _pageLayout->removeWidget(_content);
      _content->hide();
      _content->deleteLater();
    }
    _content = next;
    _pageLayout->addWidget(next);
  }
  _messageBar->raise();

  if (focusInside && replaced) {
    QWidget* again = focusName.isEmpty() ? nullptr : next->findChild<QWidget*>(focusName);
    (again ? again : _page)->setFocus();
  }
  _toggleControl->setEnabled(!_isLoading);
  _toggleMeta->setEnabled(!_isLoading);
  emit rebuilt();
}

void MainWindowState::showMessage(const QString& text, std::chrono::milliseconds duration,
                                  const QColor& background) {
  _messageBar->showMessage(text, duration, background);
}

void MainWindowState::pageWidthChanged(int width) {
  if (_isLoading) return;
  const bool wide = width >= kDesktopMinWidth;
  if (wide != _builtWide) setState();
}

// ---- start-up

void MainWindowState::_initializeApp() {
  Preferences::open(this, [this](Preferences& preferences) {
    struct Remembered {
      bool hasOpenedBefore = false;
      std::optional<QString> sharedPath;
      std::optional<int> port;
      std::optional<TransfertConfig> config;
      int pending = 2;
    };
    auto remembered = std::make_shared<Remembered>();
    remembered->hasOpenedBefore = preferences.getBool(prefs::kHasOpenedBefore).value_or(false);
    remembered->sharedPath = preferences.getString(prefs::kLastSharedPath);
    remembered->port = preferences.getInt(prefs::kLastUsedPort);

    auto finish = [this, remembered] {
      if (--remembered->pending > 0) return;
      setState([&] {
        _hasOpenedBefore = remembered->hasOpenedBefore;
        _sharedPath = remembered->sharedPath;
        _updateConfig = remembered->config;
        if (remembered->port) _serverPort = *remembered->port;
        _isLoading = false;
      });
    };
    _fetchLocalIp(finish);
    ApiService::fetchConfig(this, [remembered, finish](std::optional<TransfertConfig> config) {
      remembered->config = std::move(config);
      finish();
    });
  });
}

void MainWindowState::_fetchLocalIp(std::function<void()> done) {
  const InterfaceLister lister = interfaceLister();
  QtConcurrent::run([lister]() -> std::optional<QString> {
    try {
      return pickLocalIpv4(lister());
    } catch (...) {
      return std::nullopt;  // no address known: the loopback one stays
    }
  }).then(this, [this, done = std::move(done)](std::optional<QString> address) {
    if (address) setState([&] { _localIp = *address; });
    if (done) done();
  });
}

// ---- screens

QWidget* MainWindowState::build() {
  if (_isLoading) return _buildLoadingScreen();
  if (_updateConfig && ApiService::needsUpdate(_updateConfig->version)) return _buildUpdateAlert();
  if (_hasOpenedBefore) return _buildMainLayouts();
  return _buildWelcomeOnboarding();
}

QWidget* MainWindowState::_buildLoadingScreen() {
  auto* screen = new QWidget;
  screen->setObjectName(QStringLiteral("loadingScreen"));
  auto* layout = new QVBoxLayout(screen);
  layout->addWidget(new CircularProgress(theme::kThemeGreen, screen), 0, Qt::AlignCenter);
  return screen;
}

QWidget* MainWindowState::_buildMainLayouts() {
  _builtWide = _page->width() >= kDesktopMinWidth;
  return _builtWide ? _buildDesktopLayout() : _buildSmallScreenLayout();
}

}  // namespace pelmar
