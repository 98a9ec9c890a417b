/*
 * Fetches thumbnail pictures over HTTP, decodes them on a pool of two threads into squares of
 * _side pixels, and caches them as pixmaps under keys chosen by the caller. picture answers from
 * the cache or the broken set, or else queues the address. startNext keeps at most kMaxLoads
 * replies in flight, and finished hands each good body to decode on the pool. A watcher then
 * stores the result and emits loaded(key). keepOnly and cancelAll prune the queue and abort
 * replies. setSide drops everything, because the cached squares have the old size.
 */
#include "main/remote/remote_thumbnails.h"

#include "main/remote/image_decoding.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent>
#include <cmath>

namespace pelmar {

namespace {
// Cache cost is counted in KiB, about 48 MiB in all; each pixmap costs its image's bytes divided
// by 1024, with a minimum of 1.
constexpr int kCacheKiB = 48 * 1024;
constexpr int kTransferTimeoutMs = 30000;
}  // namespace

ThumbnailLoader::ThumbnailLoader(int side, QObject* parent)
    : QObject(parent), _side(side), _network(new QNetworkAccessManager(this)) {
  _decoders.setMaxThreadCount(2);
  _pictures.setMaxCost(kCacheKiB);
}

// Aborts the replies, then waits for decode jobs on the pool to end before the members they report
// back to are destroyed.
ThumbnailLoader::~ThumbnailLoader() {
  cancelAll();
  _decoders.waitForDone();
}

void ThumbnailLoader::setSide(int side) {
  if (side == _side) {
    return;
  }
  _side = side;
  cancelAll();
  _pictures.clear();
}

// status must point somewhere: each path writes it.
const QPixmap* ThumbnailLoader::picture(const QString& key, const QUrl& address, Status* status) {
  if (const QPixmap* found = _pictures.object(key)) {
    *status = Status::Ready;
    return found;
  }
  if (_broken.contains(key)) {
    *status = Status::Broken;
    return nullptr;
  }
  *status = Status::Loading;
  // A key that is being fetched, decoding or queued is not queued a second time.
  const bool waiting = _replies.contains(key) || _decoding.contains(key) ||
                       std::any_of(_queue.cbegin(), _queue.cend(),
                                   [&key](const auto& queued) { return queued.first == key; });
  if (!waiting) {
    _queue.append({key, address});
    startNext();
  }
  return nullptr;
}

void ThumbnailLoader::keepOnly(const QSet<QString>& wanted) {
  // Decode jobs already running are left alone; only queued keys and live replies are dropped.
  _queue.removeIf([&wanted](const auto& queued) { return !wanted.contains(queued.first); });
  for (auto it = _replies.begin(); it != _replies.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    QNetworkReply* reply = it.value();
    it = _replies.erase(it);
    // Disconnected before abort, so finished does not run for a key that was dropped.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  startNext();
}

void ThumbnailLoader::cancelAll() {
  keepOnly({});
}

void ThumbnailLoader::startNext() {
  while (_replies.size() < kMaxLoads && !_queue.isEmpty()) {
    const std::pair<QString, QUrl> next = _queue.takeFirst();
    const QString key = next.first;
    QNetworkRequest request(next.second);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = _network->get(request);
    _replies.insert(key, reply);
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finished(key, reply); });
  }
}

void ThumbnailLoader::finished(const QString& key, QNetworkReply* reply) {
  reply->deleteLater();
  _replies.remove(key);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status != 200) {
    _broken.insert(key);
    emit loaded(key);
    startNext();
    return;
  }
  _decoding.insert(key);
  auto* watcher = new QFutureWatcher<QImage>(this);
  const int side = _side;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, side] {
    watcher->deleteLater();
    _decoding.remove(key);
    const QImage image = watcher->result();
    // A result made for an old side is dropped without being marked broken and without emitting
    // loaded.
    if (side != _side) {
      return;  // made for another size: asked again when painted
    }
    if (image.isNull()) {
      _broken.insert(key);
    } else {
      _pictures.insert(key, new QPixmap(QPixmap::fromImage(image)),
                       qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    }
    emit loaded(key);
  });
  watcher->setFuture(
      QtConcurrent::run(&_decoders, &ThumbnailLoader::decode, reply->readAll(), side));
  startNext();
}

QImage ThumbnailLoader::decode(const QByteArray& bytes, int side) {
  QImage image = decodeImage(bytes, [side](QSize size) {
    // Scaled while decoding, just enough to cover the square.
    const double scale = double(side) / std::min(size.width(), size.height());
    if (scale >= 1.0) return QSize();
    return QSize(std::max(side, int(std::ceil(size.width() * scale))),
                 std::max(side, int(std::ceil(size.height() * scale))));
  });
  if (image.isNull()) {
    return {};
  }
  if (image.width() != side || image.height() != side) {
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
  }
  return image;
}

}  // namespace pelmar
