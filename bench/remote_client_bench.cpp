// The remote share browser's client on loopback: a listing of 100,000 entries in 1,000 folders
// (time until applied, the longest stall of the UI thread meanwhile, opening a folder, memory
// after one and after ten more listings), and the upload of one large file (throughput beside
// reading the file, peak memory).
#include <malloc.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#include <functional>
#include <future>

#include "main/remote/remote_listing.h"
#include "main/remote/remote_share_client.h"
#include "process_status.h"
#include "server/local_server.h"

using namespace pelmar;
using bench::statusKiB;

namespace {

// Builds 1,000 folder objects, each followed by 99 file objects, so 1,000 × 100 = 100,000 entries;
// every object is written with a trailing comma.
QByteArray bigListing() {
  QByteArray json = "[";
  for (int folder = 0; folder < 1000; ++folder) {
    const QByteArray name = "folder " + QByteArray::number(folder);
    json += R"({"type":"folder","path":")" + name + R"(","name":")" + name +
            R"(","size":null,"mime":null,"modified":"2026-01-01T00:00:00.000Z"},)";
    for (int file = 0; file < 99; ++file) {
      const QByteArray fileName = "photo number " + QByteArray::number(file) + ".jpg";
      json += R"({"type":"file","path":")" + name + '/' + fileName + R"(","name":")" + fileName +
              R"(","size":1234567,"mime":"image/jpeg","modified":"2026-01-01T00:00:00.000Z"},)";
    }
  }
  // Drops the comma after the last object so the closing bracket makes a valid JSON array.
  json.chop(1);
  return json + ']';
}

// Answers every request with the same listing.
class ListingServer : public QObject {
 public:
  explicit ListingServer(QByteArray body) : _body(std::move(body)) {
    // Port 0 is implied, so the system picks a free loopback port and address() reads it back from
    // serverPort().
    _server.listen(QHostAddress::LocalHost);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // Only a read that begins with the listing request gets an answer; any other data on the
          // socket is ignored, and the connection stays open for the next request.
          if (!socket->readAll().startsWith("GET /api/files")) {
            return;
          }
          // The content-length taken from the body lets the client find where each answer ends on
          // a kept-open connection.
          socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                        QByteArray::number(_body.size()) + "\r\n\r\n" + _body);
        });
      }
    });
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_server.serverPort()); }

 private:
  QByteArray _body;
  QTcpServer _server;
};

// The listing server runs on its own thread, as a remote machine would: its writes must not
// count as stalls of the UI thread.
class ListingThread : public QThread {
 public:
  explicit ListingThread(QByteArray body) : _body(std::move(body)) {}
  // Blocks the caller until run() has made the server and set the promise; a promise gives out its
  // future only once, so a second call throws std::future_error.
  QString address() { return _address.get_future().get(); }

 protected:
  void run() override {
    // Making the server inside run() gives its sockets to this thread, so exec() below handles
    // every write off the UI thread.
    ListingServer server(_body);
    _address.set_value(server.address());
    exec();
  }

 private:
  QByteArray _body;
  std::promise<QString> _address;
};

// Resident memory once freed blocks are given back, so that growth means memory still held.
long residentKiB() {
  // Returns freed heap pages to the system first, so VmRSS counts only what is still allocated.
  malloc_trim(0);
  return statusKiB("VmRSS:");
}

void wait(const std::function<bool()>& until) {
  while (!until()) {
    // Runs the main thread's events, waiting at most 50 ms per round, so the client's callbacks
    // fire here and set the flag the predicate checks.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString address;
  // The client asks for the address through this lambda, so reassigning address later moves it
  // from the listing server to the upload server.
  RemoteShareClient client([&] { return address; });
  QObject::connect(&client, &RemoteShareClient::message,
                   [](const QString& text) { std::printf("message: %s\n", qPrintable(text)); });

  // ---- listing
  const QByteArray body = bigListing();
  ListingThread listingServer(body);
  listingServer.start();
  address = listingServer.address();
  const long rssBefore = residentKiB();
  qint64 longestStall = 0;
  QElapsedTimer ticks;
  ticks.start();
  QTimer ticker;
  // Each 1 ms tick records the gap since the previous one; a tick held back by 80 ms of work on
  // this thread records about 80, and the maximum is the longest stall.
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestStall = std::max(longestStall, ticks.restart()); });
  ticker.start(1);
  QElapsedTimer elapsed;
  elapsed.start();
  bool done = false;
  client._fetchRemoteShare([&] { done = true; });
  wait([&] { return done; });
  const qint64 listed = elapsed.elapsed();
  ticker.stop();
  if (client.error()) {
    std::printf("listing failed: %s\n", qPrintable(*client.error()));
    return 1;
  }
  RemoteFolderModel model;
  elapsed.restart();
  // Timed together with setFolder, in nanoseconds, and printed in milliseconds.
  model.setListing(client.listing());
  model.setFolder(QStringLiteral("folder 500"));
  const qint64 opened = elapsed.nsecsElapsed();
  const long rssListed = residentKiB();
  // Ten listings more, each shown by the model as a "refresh" would.
  const auto refreshTenTimes = [&] {
    for (int i = 0; i < 10; ++i) {
      done = false;
      client._fetchRemoteShare([&] { done = true; });
      wait([&] { return done; });
      model.setListing(client.listing());
    }
  };
  refreshTenTimes();
  const long rssRefreshed = residentKiB();
  // A second round of ten shows whether memory keeps growing or levels off after the first.
  refreshTenTimes();
  const long rssRefreshedTwice = residentKiB();
  std::printf("listing: %d entries, %.1f MB of JSON\n", static_cast<int>(client.entries().size()),
              body.size() / 1e6);
  std::printf("  explore to applied: %lld ms; longest UI-thread stall meanwhile: %lld ms\n",
              static_cast<long long>(listed), static_cast<long long>(longestStall));
  std::printf("  open a folder of %d entries: %.3f ms\n", model.rowCount(), opened / 1e6);
  std::printf(
      "  resident memory: %ld KiB before, %ld after one listing, %ld after ten more, %ld after "
      "twenty more\n",
      rssBefore, rssListed, rssRefreshed, rssRefreshedTwice);

  // ---- upload
  const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1024 * 1024;
  QTemporaryDir shared;
  // The file goes below the working directory, so the read and upload rates are those of that
  // disk.
  QTemporaryDir local(QDir::currentPath() + QStringLiteral("/upload-XXXXXX"));
  const QString file = local.filePath(QStringLiteral("big.bin"));
  {
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, 'x');
    // The argument counts MiB (1,024 by default, 1 GiB), so size is a whole number of 1 MiB blocks
    // and this loop writes exactly size bytes.
    for (qint64 written = 0; written < size; written += block.size()) {
      out.write(block);
    }
  }
  elapsed.restart();
  {
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (in.read(block.data(), block.size()) > 0) {
    }
  }
  // Reading the file alone in 1 MiB blocks gives the rate the upload is compared with, in decimal
  // MB/s.
  const double readRate = size / 1e6 / (elapsed.nsecsElapsed() / 1e9);
  // PELMAR_SHARE_PORT: upload to a pelmar_share sharing PELMAR_SHARE_FOLDER instead, in its own
  // process, to compare with curl -F against the same server.
  const QByteArray externalPort = qgetenv("PELMAR_SHARE_PORT");
  // With an external server, the stored file is looked for in that server's folder instead of the
  // temporary one.
  const QString sharedFolder = externalPort.isEmpty()
                                   ? shared.path()
                                   : QString::fromLocal8Bit(qgetenv("PELMAR_SHARE_FOLDER"));
  // Made in both cases but started only when no external port is given.
  LocalServer server(shared.path().toStdString(), [] {});
  address = QStringLiteral("127.0.0.1:%1")
                .arg(externalPort.isEmpty() ? server.start() : externalPort.toInt());
  // The high-water mark before the upload, so the figure after shows how far the upload raised the
  // peak.
  const long peakBefore = statusKiB("VmHWM:");
  elapsed.restart();
  done = false;
  client.uploadFiles({file}, {}, [&] { done = true; });
  wait([&] { return done; });
  const double uploadRate = size / 1e6 / (elapsed.nsecsElapsed() / 1e9);
  std::printf(
      "upload of %lld MiB: %.0f MB/s (reading the file alone: %.0f MB/s); stored: %s\n",
      static_cast<long long>(size >> 20), uploadRate, readRate,
      QFileInfo(sharedFolder + QStringLiteral("/big.bin")).size() == size ? "whole" : "NOT WHOLE");
  std::printf("  peak resident memory: %ld KiB before, %ld after\n", peakBefore,
              statusKiB("VmHWM:"));
  server.stop();
  // The listing thread's event loop is ended and joined before its QThread object is destroyed,
  // which Qt does not allow while the thread still runs.
  listingServer.quit();
  listingServer.wait();
  return 0;
}
