#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

// One running copy per user: a later start tells the running copy to come to the front and
// ends, so that one folder is never shared twice on two ports.
class SingleInstance {
 public:
  // `name` is the file of the local socket, in the user's runtime folder.
  explicit SingleInstance(QString name = defaultName());

  // True when a running copy answered: it has been told to come to the front. Otherwise this
  // copy listens from now on and calls `raise` for each later start.
  bool handOver(std::function<void()> raise);

  static QString defaultName();

 private:
  QString _name;
  std::unique_ptr<QLocalServer> _server;
};
