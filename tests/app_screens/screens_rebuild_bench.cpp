// How long the window takes to show a state change on the main layout: the rebuild alone, and
// the rebuild with its first paint. Prints medians over many runs; run by hand.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

// Takes a copy, so sorting leaves the caller's vector alone. With an even count it picks the upper
// middle, index 2 of 4. It needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Both times come from one timer started before the change, so the painted time includes the
// rebuild; repaint() paints at once instead of queuing an update.
void measure(MainWindowState& state, QWidget& window, const char* name, int runs) {
  std::vector<double> rebuild, painted;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    change(state, [&] {
      // Flipping the flag on every run alternates between the two states, so each run is a real
      // change.
      state._isServerRunning = !state._isServerRunning;
      state._serverPort = 53211;
    });
    rebuild.push_back(timer.nsecsElapsed() / 1e6);
    window.repaint();
    painted.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::printf("%-42s rebuild %6.2f ms   rebuild + paint %6.2f ms   (median of %d)\n", name,
              median(rebuild), median(painted), runs);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir dir;
  prepare(dir);
  remember(dir, {{prefs::kHasOpenedBefore, true}});
  Doubles doubles;
  // The run count comes from the first argument and is never below 5; without an argument it is
  // 200.
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  // One wide and one narrow size; a width of 750 or more gets the desktop label.
  for (QSize size : {QSize(1280, 720), QSize(400, 800)}) {
    std::unique_ptr<PelmarApp> app = openWindow(size);
    MainWindowState& state = app->home()->state();
    change(state, [&] { state._sharedPath = QStringLiteral("/home/ana/Documents"); });
    measure(state, *app,
            size.width() >= 750 ? "desktop layout, paused <-> running"
                                : "small-screen layout, paused <-> running",
            runs);
  }
  return 0;
}
