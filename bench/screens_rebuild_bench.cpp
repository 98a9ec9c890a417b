// How long the window takes to show a state change on the main layout: the change alone, and
// the change with its first paint. Prints medians over many runs; run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/bin/screens_rebuild_bench [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(MainWindowState& state, QWidget& window, const char* name, int runs,
             const std::function<void()>& what) {
  std::vector<double> shown, painted;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    change(state, what);
    shown.push_back(timer.nsecsElapsed() / 1e6);
    window.repaint();
    painted.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::printf("%-46s change %6.2f ms   change + paint %6.2f ms   (median of %d)\n", name,
              median(shown), median(painted), runs);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir dir;
  Preferences::setLocation(dir.filePath("preferences.ini"));
  {
    QSettings settings(dir.filePath("preferences.ini"), QSettings::IniFormat);
    settings.setValue(prefs::kHasOpenedBefore, true);
  }
  UpdateResponder responder;
  ApiService::setEndpointForTesting(responder.url());
  fixedInterfaces();
  Doubles doubles;
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  for (QSize size : {QSize(1280, 720), QSize(400, 800)}) {
    std::unique_ptr<PelmarApp> app = openWindow(size);
    MainWindowState& state = app->home()->state();
    change(state, [&] {
      ShareControllerProbe::setFolder(state.share(), QStringLiteral("/home/ana/Documents"));
    });
    const bool wide = size.width() >= 750;
    measure(state, *app,
            wide ? "desktop layout, paused <-> running" : "small-screen layout, paused <-> running",
            runs, [&] {
              ShareControllerProbe::show(state.share(), !state.share().isServerRunning(), 53211);
            });
    // What every upload, rename or delete from a phone asks for.
    measure(state, *app,
            wide ? "desktop layout, a server change" : "small-screen layout, a server change", runs,
            [] {});
  }
  return 0;
}
