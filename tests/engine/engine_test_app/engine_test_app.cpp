// A stand-in application library: reports what the engine hands it through the native plug-in
// "probe" and on standard output, and shows a label as its root.
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelmar_engine/app_interface.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void report(const pelmar_app_host* host, const std::string& what) {
  if (host->has_native_plugin(host->context, "probe")) {
    host->send_to_native_plugin(host->context, "probe", "report", what.c_str());
  }
  std::printf("%s\n", what.c_str());
  std::fflush(stdout);
}

// When started as the program's application, says how its window looks once shown and closes
// that window.
class Root : public QLabel {
 public:
  explicit Root(const pelmar_app_host* host)
      : QLabel(QStringLiteral("engine test app")), _host(host) {
    setObjectName(QStringLiteral("engineTestRoot"));
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    if (!std::getenv("ENGINE_TEST_APP_CLOSE_WHEN_SHOWN") || _reported) return;
    _reported = true;
    QWidget* top = window();
    report(_host, "shown title=" + top->windowTitle().toStdString() + " size=" +
                      std::to_string(top->width()) + "x" + std::to_string(top->height()));
    QTimer::singleShot(0, top, &QWidget::close);
  }

 private:
  const pelmar_app_host* _host;
  bool _reported = false;
};

}  // namespace

EXPORT void pelmar_app_register_plugins(const pelmar_app_host* host) {
  report(host, "registrant");
}

EXPORT void pelmar_app_main(const pelmar_app_host* host, int argc, const char* const* argv) {
  std::string args = "entry args=";
  for (int i = 0; i < argc; ++i) args += std::string("[") + argv[i] + "]";
  report(host, args + " assets=" + host->assets_path);
  host->show_root(host->context, new Root(host));
}
