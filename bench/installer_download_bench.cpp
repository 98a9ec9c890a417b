// Downloads one installer the way the update screen does (streamed into a folder, progress
// reported) and prints how long it took and how much memory the process held at its peak.
//   pelmar_bench_installer_download ADDRESS FOLDER
// Prints: bytes seconds MiB/s peak-KiB-before peak-KiB-after
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "main/update/installer_download.h"

namespace {

// Peak resident memory of this process so far (VmHWM), in KiB.
long peakKib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) {
      return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS FOLDER\n", argv[0]);
    return 2;
  }
  const long before = peakKib();
  long reports = 0;
  QElapsedTimer clock;
  pelmar::InstallerDownload download(
      QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
      {.progress = [&reports](double) { ++reports; },
       .finished =
           [&](pelmar::InstallerDownload::Outcome outcome) {
             const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
             if (outcome != pelmar::InstallerDownload::Outcome::Saved) {
               std::fprintf(stderr, "download failed\n");
               QCoreApplication::exit(1);
               return;
             }
             const qint64 bytes = download.received();
             std::printf("%lld %.3f %.1f %ld %ld %ld\n", static_cast<long long>(bytes), seconds,
                         static_cast<double>(bytes) / 1048576.0 / seconds, before, peakKib(),
                         reports);
             QCoreApplication::exit(0);
           }});
  clock.start();
  download.start();
  return application.exec();
}
