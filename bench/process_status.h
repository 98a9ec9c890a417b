#pragma once
// What the benchmarks of the window's remote client read of their own process.

#include <QByteArray>
#include <QFile>

namespace pelmar::bench {

// A figure of /proc/self/status such as "VmRSS:", in KiB, or -1.
inline long statusKiB(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key)) {
      return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
    }
  }
  return -1;
}

}  // namespace pelmar::bench
