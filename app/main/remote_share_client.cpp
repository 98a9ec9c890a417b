#include "main/remote_share_client.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QtConcurrent>

#include "main/remote_listing.h"
#include "main/remote_upload.h"

namespace pelmar {

namespace {

// Listings give up after 5 s without an answer, the channel after 3 s without a connection.
constexpr int kListingTimeoutMs = 5000;
constexpr int kChannelTimeoutMs = 3000;

// What a listing's reply holds at most before the UI thread takes it.
constexpr qint64 kListingReadBuffer = qint64{256} * 1024;

// Moves what `reply` holds to the end of `body`, copied once.
void appendAvailable(QNetworkReply* reply, QByteArray& body) {
  const qint64 available = reply->bytesAvailable();
  if (available <= 0) {
    return;
  }
  const qsizetype start = body.size();
  body.resize(start + available);
  const qint64 read = reply->read(body.data() + start, available);
  body.resize(start + std::max<qint64>(read, 0));
}

// `value` as compact JSON text.
QByteArray jsonText(const QJsonValue& value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

QJsonValue pathOf(const QJsonObject& entry) {
  const QJsonValue path = entry.value(QLatin1String("path"));
  return path.isUndefined() ? QJsonValue(QJsonValue::Null) : path;
}

// Closes `socket` and runs `then` once the close has finished (or after 3 s without it).
void closeThen(QWebSocket* socket, QObject* context, const std::function<void()>& then) {
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    then();
    return;
  }
  auto finished = std::make_shared<bool>(false);
  auto finish = [socket, finished, then] {
    if (*finished) {
      return;
    }
    *finished = true;
    socket->deleteLater();
    then();
  };
  QObject::connect(socket, &QWebSocket::disconnected, context, finish);
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, context, [socket, finished, finish] {
    if (*finished) {
      return;
    }
    socket->abort();
    finish();
  });
  timer->start(kChannelTimeoutMs);
  socket->close();
}

// Freeing a listing of 100,000 entries takes longer than a frame: the last reference to an old
// listing, and to the entries that the state held, is dropped on a worker thread.
void releaseOffThread(std::shared_ptr<const RemoteListing> listing, QJsonArray entries) {
  if (!listing && entries.isEmpty()) {
    return;
  }
  QThreadPool::globalInstance()->start(
      [listing = std::move(listing), entries = std::move(entries)]() mutable {
        listing.reset();
        entries = QJsonArray();
      });
}

}  // namespace

const QString RemoteShareClient::kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");
const QString RemoteShareClient::kStopped =
    QStringLiteral("Le serveur distant a été arrêté par son utilisateur.");
const QString RemoteShareClient::kUploadFailed = QStringLiteral("Échec de l'envoi du fichier.");

RemoteShareClient::RemoteShareClient(Fields fields, QObject* parent)
    : QObject(parent), _fields(std::move(fields)), _network(new QNetworkAccessManager(this)) {}

RemoteShareClient::~RemoteShareClient() = default;

QString RemoteShareClient::_cleanBaseUrl(const QString& text) {
  QString address = text.trimmed();
  if (!address.startsWith(QLatin1String("http://")) &&
      !address.startsWith(QLatin1String("https://"))) {
    address.prepend(QLatin1String("http://"));
  }
  static const QRegularExpression kTrailingSlashes(QStringLiteral("/+$"));
  const QRegularExpressionMatch match = kTrailingSlashes.match(address);
  if (match.hasMatch()) {
    address.truncate(match.capturedStart());
  }
  return address;
}

QUrl RemoteShareClient::channelAddress(const QString& baseAddress) {
  const QUrl base(baseAddress, QUrl::StrictMode);
  if (!base.isValid() || base.host().isEmpty()) {
    return {};
  }
  const bool secure = base.scheme() == QLatin1String("https");
  QUrl channel;
  channel.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
  channel.setHost(base.host());
  const int port = base.port();
  if (port != -1 && port != (secure ? 443 : 80)) {
    channel.setPort(port);
  }
  channel.setPath(QStringLiteral("/ws"));
  return channel;
}

QString RemoteShareClient::downloadAddress(const QString& baseAddress, const QString& path) {
  // Every byte but letters, digits and - _ . ! ~ * ' ( ) is written %XX.
  return baseAddress + QLatin1String("/api/download?path=") +
         QString::fromLatin1(path.toUtf8().toPercentEncoding("!~*'()"));
}

QString RemoteShareClient::previewAddress(const QString& baseAddress, const QString& path) {
  return downloadAddress(baseAddress, path) + QLatin1String("&inline=true");
}

void RemoteShareClient::_fetchRemoteShare(std::function<void()> done) {
  const QString base = _cleanBaseUrl(_fields.addressText());
  _fields.setState([this] {
    *_fields.loading = true;
    _fields.error->reset();
  });
  QNetworkRequest request(QUrl(base + QLatin1String("/api/files")));
  // An answer must start within 5 s and never pause longer: a listing of a huge share may take
  // longer than that in total on a slow network.
  request.setTransferTimeout(kListingTimeoutMs);
  QNetworkReply* reply = _network->get(request);
  // The body is gathered as it arrives, a bounded piece at a time: copying a 15 MB listing in
  // one go would stall the UI thread.
  reply->setReadBufferSize(kListingReadBuffer);
  auto body = std::make_shared<QByteArray>();
  connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
    // The declared length is the remote's word: trusted for a reserve only up to 256 MB.
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (body->isEmpty() && declared > 0 && declared <= (qint64{256} << 20)) {
      body->reserve(declared);
    }
    appendAvailable(reply, *body);
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, base, body, done = std::move(done)] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto fail = [this, &done](const QString& text) {
      _fields.setState([this, &text] {
        *_fields.error = text;
        *_fields.loading = false;
      });
      if (done) {
        done();
      }
    };
    if (status.isValid() && status.toInt() != 200) {
      fail(QStringLiteral("Erreur %1 reçue du serveur distant.").arg(status.toInt()));
      return;
    }
    if (!status.isValid() || reply->error() != QNetworkReply::NoError) {
      fail(kUnreachable);
      return;
    }
    // Decoding and indexing a large listing takes a while: off the UI thread.
    auto* watcher = new QFutureWatcher<std::shared_ptr<const RemoteListing>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, base, done] {
      watcher->deleteLater();
      std::shared_ptr<const RemoteListing> listing = watcher->result();
      if (!listing) {
        _fields.setState([this] {
          *_fields.error = kUnreachable;
          *_fields.loading = false;
        });
      } else {
        std::shared_ptr<const RemoteListing> old = std::exchange(_listing, listing);
        QJsonArray oldEntries;
        _fields.setState([this, &listing, &oldEntries] {
          oldEntries = std::exchange(*_fields.entries, listing->entries());
          *_fields.loading = false;
        });
        releaseOffThread(std::move(old), std::move(oldEntries));
        emit listingApplied();
        _connectRemoteWebSocket(base);
      }
      if (done) {
        done();
      }
    });
    appendAvailable(reply, *body);
    watcher->setFuture(QtConcurrent::run(&RemoteListing::decode, std::move(*body)));
  });
}

void RemoteShareClient::_connectRemoteWebSocket(const QString& baseAddress) {
  const QUrl address = channelAddress(baseAddress);
  if (QWebSocket* previous = _fields.socket->release()) {
    previous->setParent(this);
    closeThen(previous, this, [this, address] { openChannel(address); });
  } else {
    openChannel(address);
  }
}

void RemoteShareClient::openChannel(const QUrl& address) {
  if (!address.isValid()) {
    return;
  }
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  auto connected = std::make_shared<bool>(false);
  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, socket](const QString& message) { handleMessage(socket, message); });
  connect(socket, &QWebSocket::connected, this, [this, socket, connected] {
    *connected = true;
    // An opening that overlapped this one may have stored its connection meanwhile: it stays
    // open, and its messages are still handled, until this client goes.
    if (QWebSocket* other = _fields.socket->release()) {
      other->setParent(this);
    }
    socket->setParent(nullptr);
    _fields.socket->reset(socket);
  });
  // Failures to open are not shown: the browser works without live updates until the next
  // listing tries again.
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [socket, connected] {
            if (!*connected) {
              socket->deleteLater();
            }
          });
  QTimer::singleShot(kChannelTimeoutMs, socket, [socket, connected] {
    if (*connected) {
      return;
    }
    socket->abort();
    socket->deleteLater();
  });
  socket->open(address);
}

void RemoteShareClient::handleMessage(QWebSocket* socket, const QString& message) {
  if (message == QLatin1String("refresh")) {
    _fetchRemoteShare();
  } else if (message == QLatin1String("server_stopped")) {
    std::shared_ptr<const RemoteListing> old =
        std::exchange(_listing, std::make_shared<const RemoteListing>(QJsonArray()));
    QJsonArray oldEntries;
    _fields.setState([this, &oldEntries] {
      oldEntries = std::exchange(*_fields.entries, QJsonArray());
      *_fields.path = QString();
      *_fields.error = kStopped;
    });
    releaseOffThread(std::move(old), std::move(oldEntries));
    emit listingApplied();
    QWebSocket* stored = _fields.socket->release();
    for (QWebSocket* closing : {socket, stored}) {
      if (!closing) {
        continue;
      }
      closing->close();
      closing->deleteLater();  // safe twice when both are the same connection
    }
  }
}

void RemoteShareClient::postJson(const QString& route, const QByteArray& body,
                                 std::function<void()> done) {
  QNetworkRequest request(QUrl(_cleanBaseUrl(_fields.addressText()) + route));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  QNetworkReply* reply = _network->post(request, body);
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, done = std::move(done)] { afterChange(reply, done, false); });
}

void RemoteShareClient::afterChange(QNetworkReply* reply, std::function<void()> done,
                                    bool reportFailure) {
  reply->deleteLater();
  // Whatever the status, an answered request is followed by a listing, which shows what the
  // remote server did.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    _fetchRemoteShare(std::move(done));
    return;
  }
  if (reportFailure && _fields.showMessage) {
    _fields.showMessage(kUploadFailed);
  }
  if (done) {
    done();
  }
}

void RemoteShareClient::deleteEntry(const QJsonObject& entry, std::function<void()> done) {
  postJson(QStringLiteral("/api/delete"), "{\"path\":" + jsonText(pathOf(entry)) + '}',
           std::move(done));
}

bool RemoteShareClient::renameEntry(const QJsonObject& entry, const QString& newName,
                                    std::function<void()> done) {
  const QString name = newName.trimmed();
  if (name.isEmpty() || name == entry.value(QLatin1String("name")).toString()) {
    return false;
  }
  postJson(QStringLiteral("/api/rename"),
           "{\"oldPath\":" + jsonText(pathOf(entry)) + ",\"newName\":" + jsonText(name) + '}',
           std::move(done));
  return true;
}

bool RemoteShareClient::createFolder(const QString& name, std::function<void()> done) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) {
    return false;
  }
  const QString path =
      _fields.path->isEmpty() ? trimmed : *_fields.path + QLatin1Char('/') + trimmed;
  postJson(QStringLiteral("/api/mkdir"), "{\"path\":" + jsonText(path) + '}', std::move(done));
  return true;
}

void RemoteShareClient::uploadFiles(const QStringList& localPaths,
                                    const std::function<void(qint64, qint64)>& progress,
                                    std::function<void()> done) {
  if (localPaths.isEmpty()) {
    if (done) {
      done();
    }
    return;
  }
  const QString folder = *_fields.path;
  QList<RemoteUploadBody::File> files;
  for (const QString& localPath : localPaths) {
    const QString name = QFileInfo(localPath).fileName();
    files.append({localPath, folder.isEmpty() ? name : folder + QLatin1Char('/') + name});
  }
  std::unique_ptr<RemoteUploadBody> body = RemoteUploadBody::create(files);
  if (!body) {
    if (_fields.showMessage) {
      _fields.showMessage(kUploadFailed);
    }
    if (done) {
      done();
    }
    return;
  }
  QNetworkRequest request(QUrl(_cleanBaseUrl(_fields.addressText()) + "/api/upload"));
  request.setHeader(QNetworkRequest::ContentTypeHeader, body->contentType());
  request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  QNetworkReply* reply = _network->post(request, body.get());
  body.release()->setParent(reply);
  if (progress) {
    // Qt ends every request with (0, 0), which is no news of this upload.
    connect(reply, &QNetworkReply::uploadProgress, this, [progress](qint64 sent, qint64 total) {
      if (total > 0) {
        progress(sent, total);
      }
    });
  }
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, done = std::move(done)] { afterChange(reply, done, true); });
}

QString RemoteShareClient::deleteQuestion(const QJsonObject& entry) {
  const bool folder = entry.value(QLatin1String("type")).toString() == QLatin1String("folder");
  return QStringLiteral("Voulez-vous vraiment supprimer définitivement ") +
         (folder ? QStringLiteral("ce dossier et son contenu") : QStringLiteral("ce fichier")) +
         QStringLiteral(" : \"") + entry.value(QLatin1String("name")).toString() +
         QStringLiteral("\" ?");
}

}  // namespace pelmar
