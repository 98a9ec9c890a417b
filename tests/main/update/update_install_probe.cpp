// The application as the install test runs it: the whole window, with the real process starter
// and the real end of the process, pointed at a local update endpoint. It presses
// "Mettre à jour" as soon as the update screen shows. Arguments: the endpoint, then a folder
// for the preferences. Ends with 0 when the installer has started (the application's own
// end), with 3 after the failure message, with 4 when nothing happens for a minute.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "api_service/api_service.h"
#include "main/platform/preferences.h"
#include "main/startup/pelmar_app.h"
#include "main/update/installer_signature.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "main/window/message_bar.h"
#include "support/test_publisher.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 3) {
    return 2;
  }
  pelmar::Preferences::setLocation(QString::fromLocal8Bit(argv[2]) + "/preferences.ini");
  pelmar::ApiService::setEndpointForTesting(QUrl(QString::fromLocal8Bit(argv[1])));
  pelmar::setPublisherKeyForTesting(test_publisher::publicKey());

  pelmar::PelmarApp window;
  window.resize(800, 600);
  window.show();
  pelmar::MainWindowState& state = window.home()->state();
  QObject::connect(state.window()->messageBar(), &pelmar::MessageBar::messageShown,
                   [](const QString& text) {
                     std::printf("%s\n", text.toUtf8().constData());
                     std::fflush(stdout);
                     QCoreApplication::exit(3);
                   });
  bool pressed = false;
  QObject::connect(&state, &pelmar::MainWindowState::rebuilt, [&state, &pressed] {
    QWidget* screen = state.window()->screen();
    auto* install = screen ? screen->findChild<QPushButton*>("updateButton") : nullptr;
    if (pressed || !install) {
      return;
    }
    pressed = true;
    QMetaObject::invokeMethod(install, &QPushButton::click, Qt::QueuedConnection);
  });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(4); });
  giveUp.start(60000);
  return application.exec();
}
