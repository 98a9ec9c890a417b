#pragma once

#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <optional>
#include <utility>

#include "api_service/api_service.h"
#include "main/local_address.h"
#include "main/main_window.h"
#include "main/main_window_state.h"
#include "main/pelmar_app.h"
#include "main/platform_services.h"
#include "main/preferences.h"

namespace window_test {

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
  void pickFiles(QWidget*, const QString&, std::function<void(QStringList)> done) override {
    QTimer::singleShot(0, [done = std::move(done)] { done({}); });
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

// A port where nothing listens: the update check fails at once, and no update is shown.
inline QUrl closedEndpoint() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const quint16 port = probe.serverPort();
  probe.close();
  return QUrl(QStringLiteral("http://127.0.0.1:%1/PelmarTransfert/").arg(port));
}

inline QString screenOf(const pelmar::MainWindowState& state) {
  return state.content() ? state.content()->objectName() : QString();
}

// A fresh store in `dir`, a fixed network address, and no update announced.
inline void prepare(const QTemporaryDir& dir, const QString& address = "192.168.1.20") {
  pelmar::Preferences::resetForTesting();
  pelmar::Preferences::setLocation(dir.filePath("settings/preferences.ini"));
  pelmar::ApiService::setEndpointForTesting(closedEndpoint());
  pelmar::interfaceLister() = [address] {
    return pelmar::InterfaceAddresses{{QHostAddress("127.0.0.1")}, {QHostAddress(address)}};
  };
}

inline QSettings storeOf(const QTemporaryDir& dir) {
  return QSettings(dir.filePath("settings/preferences.ini"), QSettings::IniFormat);
}

inline void remember(const QTemporaryDir& dir, const QVariantMap& values) {
  QSettings settings(dir.filePath("settings/preferences.ini"), QSettings::IniFormat);
  for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
  settings.sync();
}

// Waits until the screen now shown has been laid out over the whole page.
inline bool laidOut(const pelmar::MainWindowState& state) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < kWait) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (state.content() && state.content()->size() == state.page()->size() &&
        state.content()->isVisible()) {
      return true;
    }
    QTest::qWait(5);
  }
  return false;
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
  while ((state._isLoading || screenOf(state) == "loadingScreen") && timer.elapsed() < kWait) {
    QTest::qWait(10);
  }
  laidOut(state);
  return app;
}

// Runs a change on the state and waits for the window built from it.
inline bool change(pelmar::MainWindowState& state, const std::function<void()>& what) {
  QSignalSpy rebuilt(&state, &pelmar::MainWindowState::rebuilt);
  state.setState(what);
  return rebuilt.wait(kWait) && laidOut(state);
}

template <typename T = QWidget>
T* find(const pelmar::MainWindowState& state, const QString& name) {
  return state.content() ? state.content()->findChild<T*>(name) : nullptr;
}

// One name per screen ratio, so runs at other ratios do not overwrite the plain pictures.
inline QString picturePath(const QString& name) {
  QDir().mkpath(QStringLiteral(PELMAR_PICTURES_DIR));
  const qreal ratio = qApp->devicePixelRatio();
  const QString suffix = ratio == 1.0 ? QString() : QStringLiteral("@%1x").arg(ratio);
  return QStringLiteral(PELMAR_PICTURES_DIR "/%1%2.png").arg(name, suffix);
}

}  // namespace window_test
