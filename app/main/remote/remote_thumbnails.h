#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVector>

class QNetworkAccessManager;
class QNetworkReply;

namespace pelmar {

// The small pictures of the remote rows. Each is the whole remote image, fetched when its row
// is painted, decoded off the UI thread straight to the row's size, cropped to a square and
// kept. A few load at a time; rows that left the screen lose their place in the queue, and a
// load in flight for them is cancelled.
class ThumbnailLoader : public QObject {
  Q_OBJECT
 public:
  enum class Status { Loading, Ready, Broken };
  static constexpr int kMaxLoads = 3;

  // `side` in device pixels.
  explicit ThumbnailLoader(int side, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  void setSide(int side);
  int side() const { return _side; }

  // The picture for `key` once loaded (nullptr otherwise), asking for `address` the first time.
  const QPixmap* picture(const QString& key, const QUrl& address, Status* status);
  // Only these keys are still wanted: the others leave the queue, their loads are cancelled.
  void keepOnly(const QSet<QString>& wanted);
  // Everything queued or in flight is dropped (a new listing, another address).
  void cancelAll();

  int inFlight() const { return static_cast<int>(_replies.size()); }
  int queued() const { return static_cast<int>(_queue.size()); }

  // The picture in `bytes` scaled to cover a `side` square and cropped to it; null when it
  // cannot be decoded.
  static QImage decode(const QByteArray& bytes, int side);

 signals:
  void loaded(const QString& key);

 private:
  void startNext();
  void finished(const QString& key, QNetworkReply* reply);

  int _side;
  QNetworkAccessManager* _network;
  QThreadPool _decoders;
  QCache<QString, QPixmap> _pictures;  // cost in KiB
  QSet<QString> _broken;
  QVector<std::pair<QString, QUrl>> _queue;
  QHash<QString, QNetworkReply*> _replies;
  QSet<QString> _decoding;
};

}  // namespace pelmar
