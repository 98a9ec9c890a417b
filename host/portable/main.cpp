// pelmar_transfert_local where the native Windows host is not available: the same start-up
// over the engine's interface, with a toolkit window in place of the Windows one.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>

#include "portable_window.h"
#include "program_settings.h"
#include "single_instance.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the window the way its close button does, so the engine is
// released and the program ends with 0.
void closeOnTerminate(QWidget* window) {
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte;
    [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
    window->close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    struct sigaction action {};
    action.sa_handler = &onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }

  const EngineProject project = EngineProject::forProgram({argv + std::min(argc, 1), argv + argc});

  // The engine owns the application object; asking it for the monitor's DPI creates it.
  [[maybe_unused]] const unsigned dpi = pelmar_monitor_dpi(nullptr);

  int code = 0;
  {
    PortableEngineWindow window(project);
    SingleInstance instance;
    if (instance.handOver([&window] { window.comeToFront(); })) return 0;
    if (!window.createNativeWindow(QString::fromUtf16(kWindowTitle),
                                   QPoint(kWindowOriginX, kWindowOriginY),
                                   QSize(kWindowWidth, kWindowHeight))) {
      return 1;
    }
    if (signalPipe[0] >= 0) closeOnTerminate(&window);
    QApplication::setQuitOnLastWindowClosed(true);
    code = QApplication::exec();
  }
  return code;
}
