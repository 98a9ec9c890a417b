// The remote share view in the whole window (offscreen), as a user drives it.
//
//   remote_view_bench listing
//     A listing of 100,000 entries in 1,000 folders served from another thread: time from a
//     click on "Explorer" to the rows on screen, the longest time the UI thread was busy in one
//     go meanwhile, time to open a folder (click to its rows painted), resident memory once
//     listed and after ten and twenty more listings (each started as a "refresh" starts one);
//     then the preview of a 24-megapixel photo (time to the picture, UI-thread work in one go).
//
//   remote_view_bench upload PORT FILE
//     Uploads FILE through "Ajouter des fichiers" to the share on 127.0.0.1:PORT; prints the
//     rate in MiB/s and the peak resident memory before and after.
#include <malloc.h>
#include <time.h>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <future>

#include "api_service/api_service.h"
#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"
#include "main/remote/image_viewer.h"
#include "main/remote/remote_listing.h"
#include "main/remote/remote_rows.h"
#include "main/remote/remote_share_view.h"
#include "main/startup/pelmar_app.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "process_status.h"

using namespace pelmar;
using bench::statusKiB;

namespace {

// Resident memory once freed blocks are given back, so that growth means memory still held.
long residentKiB() {
  malloc_trim(0);
  return statusKiB("VmRSS:");
}

QByteArray bigListing() {
  QByteArray json = "[";
  for (int folder = 0; folder < 1000; ++folder) {
    const QByteArray name = "folder " + QByteArray::number(folder);
    json += R"({"type":"folder","path":")" + name + R"(","name":")" + name +
            R"(","size":null,"mime":null,"modified":"2026-01-01T00:00:00.000Z"},)";
  }
  for (int folder = 0; folder < 1000; ++folder) {
    const QByteArray name = "folder " + QByteArray::number(folder);
    for (int file = 0; file < 99; ++file) {
      const QByteArray fileName = "document number " + QByteArray::number(file) + ".pdf";
      json +=
          R"({"type":"file","path":")" + name + '/' + fileName + R"(","name":")" + fileName +
          R"(","size":1234567,"mime":"application/pdf","modified":"2026-01-01T00:00:00.000Z"},)";
    }
  }
  json.chop(1);
  return json + ']';
}

// Answers every GET /api/files with the same listing, from its own thread, as a remote machine
// would: its writes do not count as stalls of the UI thread.
class ListingThread : public QThread {
 public:
  ListingThread(QByteArray body, QByteArray photo)
      : _body(std::move(body)), _photo(std::move(photo)) {}
  QString address() { return _address.get_future().get(); }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&server, this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          const bool listing = request.startsWith("GET /api/files");
          if (!listing && !request.startsWith("GET /api/download")) {
            return;
          }
          const QByteArray& body = listing ? _body : _photo;
          socket->write("HTTP/1.1 200 OK\r\ncontent-type: " +
                        QByteArray(listing ? "application/json" : "image/jpeg") +
                        "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                        body);
        });
      }
    });
    _address.set_value(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    exec();
  }

 private:
  QByteArray _body;
  QByteArray _photo;
  std::promise<QString> _address;
};

class PickedFiles final : public FilePicker {
 public:
  QStringList files;
  void pickFolder(QWidget*, const QString&,
                  std::function<void(std::optional<QString>)> done) override {
    done(std::nullopt);
  }
  void pickFiles(QWidget*, const QString&, std::function<void(QStringList)> done) override {
    QTimer::singleShot(0, [done = std::move(done), files = files] { done(files); });
  }
};

bool waitFor(const std::function<bool()>& until, int timeoutMs = 600000) {
  QElapsedTimer timer;
  timer.start();
  while (!until()) {
    if (timer.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Between two turns of the UI thread's event loop: the longest time that passed (which
// includes the time the system gave the CPU to others), and the longest CPU time the thread
// itself used (its own work in one go).
class StallMeter {
 public:
  StallMeter() {
    QObject::connect(&_ticker, &QTimer::timeout, [this] {
      _longestWall = std::max(_longestWall, _ticks.restart());
      const double cpu = threadCpuMs();
      _longestBusy = std::max(_longestBusy, cpu - _lastCpu);
      _lastCpu = cpu;
    });
  }
  void start() {
    _longestWall = 0;
    _longestBusy = 0;
    _lastCpu = threadCpuMs();
    _ticks.start();
    _ticker.start(1);
  }
  void stop() { _ticker.stop(); }
  qint64 longestWall() const { return _longestWall; }
  double longestBusy() const { return _longestBusy; }

 private:
  static double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  }
  QTimer _ticker;
  QElapsedTimer _ticks;
  qint64 _longestWall = 0;
  double _longestBusy = 0;
  double _lastCpu = 0;
};

RemoteShareView* viewOf(MainWindowState& state) {
  return state.window()->findChild<RemoteShareView*>(QStringLiteral("remoteShareView"));
}

// A 24-megapixel photo (6000 x 4000) as a camera would write it.
QByteArray bigPhoto() {
  QImage image(6000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      line[x] = qRgb((x * 255) / 6000, (y * 255) / 4000, ((x ^ y) & 0xFF));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

int listing(PelmarApp& window, MainWindowState& state) {
  const QByteArray body = bigListing();
  const QByteArray photo = bigPhoto();
  ListingThread server(body, photo);
  server.start();
  const QString address = server.address();
  state.setState([&] {
    state.selectView(1);
    state.remote().addressController().setText(address);
  });
  if (!waitFor([&] { return viewOf(state) != nullptr; })) {
    return 1;
  }
  RemoteShareView* view = viewOf(state);
  QTest::qWait(200);
  const long before = residentKiB();

  // Explorer to rows on screen.
  StallMeter stalls;
  stalls.start();
  QElapsedTimer elapsed;
  elapsed.start();
  auto* explore = view->findChild<QPushButton*>(QStringLiteral("exploreButton"));
  QTest::mouseClick(explore, Qt::LeftButton);
  const auto rowsShown = [&](int rows) {
    return waitFor([&] {
      return !state.remote().isLoading() && view->model()->rowCount() == rows &&
             view->list()->isVisible();
    });
  };
  if (!rowsShown(1000)) {
    std::printf("listing not shown\n");
    return 1;
  }
  window.repaint();  // the rows painted
  const qint64 explored = elapsed.elapsed();
  stalls.stop();
  const qint64 exploreWall = stalls.longestWall();
  const double exploreBusy = stalls.longestBusy();
  QTest::qWait(300);
  const long listed = residentKiB();

  // Opening a folder of 99 entries from the root's 1,000.
  elapsed.restart();
  RemoteListView* list = view->list();
  const QRect first = list->visualRect(view->model()->index(0, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  if (!rowsShown(99)) {
    std::printf("folder not opened\n");
    return 1;
  }
  window.repaint();
  const double opened = elapsed.nsecsElapsed() / 1e6;

  // Listings again, as "refresh" messages start them.
  const auto refresh = [&](int times, qint64* longestWall, double* longestBusy) {
    for (int i = 0; i < times; ++i) {
      bool done = false;
      stalls.start();
      state._fetchRemoteShare([&] { done = true; });
      waitFor([&] { return done; });
      QTest::qWait(20);  // the view shows it
      stalls.stop();
      *longestWall = std::max(*longestWall, stalls.longestWall());
      *longestBusy = std::max(*longestBusy, stalls.longestBusy());
    }
    QTest::qWait(300);
  };
  qint64 refreshWall = 0;
  double refreshBusy = 0;
  refresh(10, &refreshWall, &refreshBusy);
  const long afterTen = residentKiB();
  refresh(10, &refreshWall, &refreshBusy);
  const long afterTwenty = residentKiB();

  // The preview of the photo: click to picture shown.
  stalls.start();
  elapsed.restart();
  state._previewImage(QStringLiteral("photo.jpg"),
                      MainWindowState::_cleanBaseUrl(address) +
                          QStringLiteral("/api/download?path=photo.jpg&inline=true"));
  ImageViewer* viewer = nullptr;
  waitFor([&] {
    viewer = state.window()->findChild<ImageViewer*>();
    return viewer && viewer->hasImage();
  });
  window.repaint();
  const qint64 previewed = elapsed.elapsed();
  stalls.stop();

  std::printf("listing: 100,000 entries in 1,000 folders, %.1f MB of JSON\n", body.size() / 1e6);
  std::printf(
      "  Explorer to rows shown: %lld ms; longest UI-thread work in one go: %.1f ms CPU (longest "
      "gap between two turns of its loop, scheduling included: %lld ms)\n",
      static_cast<long long>(explored), exploreBusy, static_cast<long long>(exploreWall));
  std::printf("  open a folder (click to rows painted, all on the UI thread): %.1f ms\n", opened);
  std::printf(
      "  twenty refreshes: longest UI-thread work in one go %.1f ms CPU (longest gap %lld ms)\n",
      refreshBusy, static_cast<long long>(refreshWall));
  std::printf(
      "  resident memory: %ld KiB before, %ld once listed, %ld after ten refreshes, %ld after "
      "twenty\n",
      before, listed, afterTen, afterTwenty);
  std::printf(
      "preview of a 24-megapixel photo (%.1f MB): %lld ms to the picture shown; longest UI-thread "
      "work in one go %.1f ms CPU (longest gap %lld ms)\n",
      photo.size() / 1e6, static_cast<long long>(previewed), stalls.longestBusy(),
      static_cast<long long>(stalls.longestWall()));
  server.quit();
  server.wait();
  return 0;
}

int upload(MainWindowState& state, int port, const QString& file) {
  auto* picker = new PickedFiles;
  picker->files = {file};
  PlatformServices::instance().filePicker.reset(picker);
  state.setState([&] {
    state.selectView(1);
    state.remote().addressController().setText(QStringLiteral("127.0.0.1:%1").arg(port));
  });
  bool listed = false;
  state._fetchRemoteShare([&] { listed = true; });
  if (!waitFor([&] { return listed && viewOf(state); }) || state.remote().error()) {
    std::printf("share not reachable\n");
    return 1;
  }
  const long peakBefore = statusKiB("VmHWM:");
  QElapsedTimer elapsed;
  elapsed.start();
  bool done = false;
  state._uploadRemoteFiles([&] { done = true; });
  waitFor([&] { return done; }, 3600000);
  const double seconds = elapsed.nsecsElapsed() / 1e9;
  std::printf("%.1f %ld %ld\n", QFileInfo(file).size() / 1048576.0 / seconds, peakBefore,
              statusKiB("VmHWM:"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTemporaryDir settings;
  const QString prefs = settings.filePath(QStringLiteral("preferences.ini"));
  {
    QSettings store(prefs, QSettings::IniFormat);
    store.setValue(prefs::kHasOpenedBefore, true);
  }
  Preferences::setLocation(prefs);
  ApiService::setEndpointForTesting(QUrl(QStringLiteral("http://127.0.0.1:9/")));

  PelmarApp window;
  window.resize(1280, 720);
  window.show();
  MainWindowState& state = window.home()->state();
  if (!waitFor([&] { return !state.isLoading(); }, 30000)) {
    std::printf("window did not start\n");
    return 1;
  }
  if (args.value(1) == QLatin1String("upload") && args.size() == 4) {
    return upload(state, args[2].toInt(), args[3]);
  }
  return listing(window, state);
}
