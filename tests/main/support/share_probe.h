#pragma once

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>
#include <QUrl>

namespace pelmar::testing {

// The names of the entries at the root of a running share, asked over HTTP; waits `waitMs` at
// most.
inline QStringList sharedNames(int port, int waitMs) {
  QNetworkAccessManager network;
  QNetworkReply* reply =
      network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/files").arg(port))));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  loop.exec();
  QStringList names;
  for (const QJsonValue& entry : QJsonDocument::fromJson(reply->readAll()).array()) {
    const QJsonObject object = entry.toObject();
    if (!object.value("path").toString().contains('/')) names << object.value("name").toString();
  }
  reply->deleteLater();
  return names;
}

}  // namespace pelmar::testing
