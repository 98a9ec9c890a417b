#pragma once

#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "api_service/api_service.h"
#include "main/platform/local_address.h"
#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"
#include "main/remote/remote_listing.h"
#include "main/remote/remote_rows.h"
#include "main/remote/remote_share_view.h"
#include "main/startup/pelmar_app.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "main/window/message_bar.h"
#include "main/window/screen.h"
#include "support/picture_support.h"
#include "support/share_probe.h"
#include "support/state_probes.h"
#include "support/update_responder.h"

namespace window_test {

using picture_test::picturePath;

constexpr int kWait = 20000;  // generous: the machine may be busy

// The folder picker: answers each request later with what the test queued (nothing = cancel).
class FakeFilePicker final : public pelmar::FilePicker {
 public:
  std::optional<QString> answer;
  QStringList titles;
  QList<QPointer<QWidget>> parents;

  void pickFolder(QWidget* parent, const QString& title,
                  std::function<void(std::optional<QString>)> done) override {
    titles << title;
    parents << parent;
    QTimer::singleShot(0, [done = std::move(done), answer = answer] { done(answer); });
  }
  // What the file-open dialog answers (nothing = cancel), and how often it was opened.
  QStringList files;
  int filesAsked = 0;
  void pickFiles(QWidget*, const QString&, std::function<void(QStringList)> done) override {
    ++filesAsked;
    QTimer::singleShot(0, [done = std::move(done), files = files] { done(files); });
  }
};

class FakeUrlLauncher final : public pelmar::UrlLauncher {
 public:
  QList<QUrl> launched;
  bool launch(const QUrl& url) override {
    launched << url;
    return true;
  }
};

class FakeProcessStarter final : public pelmar::ProcessStarter {
 public:
  QList<std::pair<QString, QStringList>> started;
  bool startDetached(const QString& program, const QStringList& arguments) override {
    started.append({program, arguments});
    return true;
  }
};

class FakeClipboard final : public pelmar::Clipboard {
 public:
  QStringList texts;
  void setText(const QString& text) override { texts << text; }
};

// Puts the doubles in place of the platform's services, and the real ones back afterwards.
struct Doubles {
  FakeFilePicker* picker = new FakeFilePicker;
  FakeUrlLauncher* launcher = new FakeUrlLauncher;
  FakeProcessStarter* starter = new FakeProcessStarter;
  FakeClipboard* clipboard = new FakeClipboard;

  Doubles() {
    auto& services = pelmar::PlatformServices::instance();
    _saved = {std::move(services.filePicker), std::move(services.userFolders),
              std::move(services.urlLauncher), std::move(services.processStarter),
              std::move(services.clipboard)};
    services.filePicker.reset(picker);
    services.urlLauncher.reset(launcher);
    services.processStarter.reset(starter);
    services.clipboard.reset(clipboard);
  }
  ~Doubles() {
    auto& services = pelmar::PlatformServices::instance();
    services.filePicker = std::move(_saved.filePicker);
    services.userFolders = std::move(_saved.userFolders);
    services.urlLauncher = std::move(_saved.urlLauncher);
    services.processStarter = std::move(_saved.processStarter);
    services.clipboard = std::move(_saved.clipboard);
  }

 private:
  pelmar::PlatformServices _saved;
};

// The network as the tests see it: loopback, an adapter that is down, a link-local address,
// then the home network.
inline void fixedInterfaces(const QString& address = QStringLiteral("192.168.1.20")) {
  pelmar::interfaceLister() = [address] {
    return pelmar::InterfaceAddresses{
        {.name = "lo", .up = true, .running = true, .loopback = true, .addresses = {"127.0.0.1"}},
        {.name = "wlan0", .up = false, .running = false, .addresses = {"10.9.9.9"}},
        {.name = "eth0",
         .up = true,
         .running = true,
         .addresses = {"169.254.3.4", address.toStdString()}},
        {.name = "eth1", .up = true, .running = true, .addresses = {"10.0.0.5"}}};
  };
}

inline QString screenOf(const pelmar::MainWindowState& state) {
  const pelmar::Screen* screen = state.window()->screen();
  return screen ? screen->objectName() : QString();
}

// The control of that name on the screen now shown; hidden controls do not count.
template <typename T = QWidget>
T* find(const pelmar::MainWindowState& state, const QString& name) {
  pelmar::Screen* screen = state.window()->screen();
  if (!screen) return nullptr;
  for (T* widget : screen->findChildren<T*>(name)) {
    if (widget->isVisibleTo(screen)) return widget;
  }
  return nullptr;
}

// What the remote share view's panel shows: the names of its rows, or its message.
inline QStringList remoteShown(const pelmar::MainWindowState& state) {
  auto* view = find<pelmar::RemoteShareView>(state, QStringLiteral("remoteShareView"));
  if (!view) return {QStringLiteral("(no remote view)")};
  if (!view->list()->isVisibleTo(view)) {
    return {view->findChild<QLabel*>(QStringLiteral("remoteMessage"))->text()};
  }
  QStringList names;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    names << view->model()->index(row).data().toString();
  }
  return names;
}

// Waits until the screen now shown has been laid out over the whole page.
inline bool laidOut(const pelmar::MainWindowState& state) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < kWait) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QWidget* screen = state.window()->screen();
    if (screen && screen->size() == state.window()->page()->size() && screen->isVisible()) {
      return true;
    }
    QTest::qWait(5);
  }
  return false;
}

// Runs a change on the state and waits until the window shows it.
inline bool change(pelmar::MainWindowState& state, const std::function<void()>& what) {
  QSignalSpy rebuilt(&state, &pelmar::MainWindowState::rebuilt);
  state.setState(what);
  return rebuilt.wait(kWait) && laidOut(state);
}

inline void click(QWidget* widget) {
  QVERIFY2(widget, "nothing to click");
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Opens the application window at the given size and waits until start-up has ended.
inline std::unique_ptr<pelmar::PelmarApp> openWindow(QSize size) {
  auto app = std::make_unique<pelmar::PelmarApp>();
  app->resize(size);
  app->show();
  app->activateWindow();
  if (!QTest::qWaitForWindowExposed(app.get())) qWarning("window not exposed");
  pelmar::MainWindowState& state = app->home()->state();
  QElapsedTimer timer;
  timer.start();
  while ((state.isLoading() || screenOf(state) == "loadingScreen") && timer.elapsed() < kWait) {
    QTest::qWait(10);
  }
  laidOut(state);
  return app;
}

// The one fixture of the window's tests: a fresh preferences store in a temporary folder, the
// update endpoint played on a loopback port (no update unless a test says so), a fixed network
// address, test doubles for the platform's services, and the environment put back afterwards.
class WindowTest : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<UpdateResponder> _responder;
  std::unique_ptr<Doubles> _doubles;
  std::unique_ptr<pelmar::PelmarApp> _app;

  QString prefsPath() const { return _dir->filePath("settings/preferences.ini"); }
  QSettings store() const { return QSettings(prefsPath(), QSettings::IniFormat); }

  void remember(const QVariantMap& values) {
    QSettings settings(prefsPath(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) {
      settings.setValue(it.key(), it.value());
    }
    settings.sync();
  }

  // A folder under the temporary one holding one small file.
  QString makeFolder(const QString& name, const QString& file) {
    const QString path = _dir->filePath(name);
    QDir().mkpath(path);
    QFile f(path + "/" + file);
    if (f.open(QIODevice::WriteOnly)) f.write("x");
    return path;
  }

  // The window without waiting for start-up to end.
  pelmar::MainWindowState& openNow(QSize size = {1280, 720}) {
    _app = std::make_unique<pelmar::PelmarApp>();
    _app->resize(size);
    _app->show();
    _app->activateWindow();
    if (!QTest::qWaitForWindowActive(_app.get())) qWarning("window not active");
    return _app->home()->state();
  }

  // The window once start-up has ended.
  pelmar::MainWindowState& open(QSize size = {1280, 720}) {
    _app = openWindow(size);
    return _app->home()->state();
  }

  // Sharing on with the remembered folder, started as the user would.
  pelmar::MainWindowState& openSharing(const QString& folder, QSize size = {1280, 720}) {
    remember({{pelmar::prefs::kHasOpenedBefore, true}, {pelmar::prefs::kLastSharedPath, folder}});
    pelmar::MainWindowState& state = open(size);
    state._toggleServer();
    [&] {
      QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning() && state.share().serverPort() > 0,
                               kWait);
    }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(find(state, "qrCode"), kWait); }();
    laidOut(state);
    return state;
  }

  // Running or paused without a real server: the view only reads the record.
  pelmar::MainWindowState& openShowing(
      bool running, int port, QSize size = {1280, 720},
      std::optional<QString> folder = QStringLiteral("/home/ana/Photos")) {
    remember({{pelmar::prefs::kHasOpenedBefore, true}});
    pelmar::MainWindowState& state = open(size);
    change(state, [&] {
      pelmar::ShareControllerProbe::show(state.share(), running, port);
      pelmar::ShareControllerProbe::setFolder(state.share(), folder);
    });
    return state;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    _hadProfile = qEnvironmentVariableIsSet("USERPROFILE");
    _hadHome = qEnvironmentVariableIsSet("HOME");
    _savedProfile = qgetenv("USERPROFILE");
    _savedHome = qgetenv("HOME");
  }

  void init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    pelmar::Preferences::resetForTesting();
    pelmar::Preferences::setLocation(prefsPath());
    _responder = std::make_unique<UpdateResponder>();
    pelmar::ApiService::setEndpointForTesting(_responder->url());
    fixedInterfaces();
    _doubles = std::make_unique<Doubles>();
  }

  void cleanup() {
    _app.reset();
    _doubles.reset();
    _responder.reset();
    pelmar::interfaceLister() = &pelmar::systemInterfaceAddresses;
    restore("USERPROFILE", _hadProfile, _savedProfile);
    restore("HOME", _hadHome, _savedHome);
  }

 private:
  static void restore(const char* name, bool had, const QByteArray& value) {
    if (had) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
    }
  }

  QByteArray _savedProfile, _savedHome;
  bool _hadProfile = false, _hadHome = false;
};

}  // namespace window_test
