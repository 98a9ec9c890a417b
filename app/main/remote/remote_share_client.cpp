#include "main/remote/remote_share_client.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>
#include <algorithm>

#include "main/remote/live_channel.h"
#include "main/remote/remote_listing.h"
#include "main/remote/remote_upload.h"
#include "main/remote/remote_upload_sender.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

// Listings give up after 5 s without an answer, the channel after 3 s without a connection.
constexpr int kListingTimeoutMs = 5000;
constexpr int kChannelTimeoutMs = 3000;

// A channel that drops is reopened after 0.25 s, then twice as long each time up to 8 s.
constexpr int kFirstBackoffMs = 250;
constexpr int kLastBackoffMs = 8000;
// A share sends one "refresh" per change: the changes of one burst (a phone's batch, a folder
// copied in) reach the client within a few milliseconds of each other.
constexpr int kRefreshGatherMs = 50;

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

// Closes `socket` politely, then lets it go: once the close has finished, or after 3 s.
void closeAndRelease(LiveChannel* socket, QObject* owner) {
  socket->disconnect(owner);
  socket->setParent(owner);
  if (socket->state() == LiveChannel::State::Closed) {
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &LiveChannel::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kChannelTimeoutMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->close();
}

// A refusal's own text when the share gives one in French: a short plain text marked so.
std::optional<QString> frenchReason(const QByteArray& contentLanguage,
                                    const QByteArray& contentType, const QByteArray& body) {
  constexpr qsizetype kMaxReason = 512;
  if (contentLanguage.trimmed().toLower() != "fr" || !contentType.startsWith("text/plain") ||
      body.isEmpty() || body.size() > kMaxReason) {
    return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(body);
  if (decoder.hasError()) {
    return std::nullopt;
  }
  text = text.trimmed();
  const bool printable =
      std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
  if (text.isEmpty() || !printable) {
    return std::nullopt;
  }
  return text;
}

// Freeing a listing of 100,000 entries takes longer than a frame: the last reference to an old
// listing, and to the entries that the state held, is dropped on a worker thread.
void releaseOffThread(std::shared_ptr<const RemoteListing> listing) {
  if (!listing) {
    return;
  }
  QThreadPool::globalInstance()->start(
      [listing = std::move(listing)]() mutable { listing.reset(); });
}

}  // namespace

const QString& RemoteShareClient::kUnreachable = texts::kUnreachable;
const QString& RemoteShareClient::kStopped = texts::kRemoteStopped;
const QString& RemoteShareClient::kUploadFailed = texts::kUploadFailed;
const QString& RemoteShareClient::kRefused = texts::kRemoteRefused;

RemoteShareClient::RemoteShareClient(std::function<QString()> addressText, QObject* parent)
    : QObject(parent),
      _addressText(std::move(addressText)),
      _network(new QNetworkAccessManager(this)),
      _reconnect(new QTimer(this)),
      _refreshSoon(new QTimer(this)),
      _backoffMs(kFirstBackoffMs) {
  _reconnect->setSingleShot(true);
  connect(_reconnect, &QTimer::timeout, this, &RemoteShareClient::openChannel);
  _refreshSoon->setSingleShot(true);
  _refreshSoon->setInterval(kRefreshGatherMs);
  connect(_refreshSoon, &QTimer::timeout, this, [this] { _fetchRemoteShare(); });
}

// The channel goes with the client: its connection is dropped at once, without a close frame.
RemoteShareClient::~RemoteShareClient() = default;

void RemoteShareClient::openFolder(const QString& path) {
  _path = path;
  emit changed();
}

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
  const QString base = _cleanBaseUrl(_addressText());
  if (channelAddress(base) != _channelAddress) {
    // Another share: the one followed so far is let go.
    closeChannel();
    _channelAddress = QUrl();
  }
  _loading = true;
  _error.reset();
  emit changed();
  if (_flight && _flight->base == base) {
    _again = true;
    if (done) {
      _afterNext.push_back(std::move(done));
    }
    return;
  }
  Callbacks waiting;
  if (_flight) {
    waiting = std::move(_flight->done);
    std::move(_afterNext.begin(), _afterNext.end(), std::back_inserter(waiting));
    _afterNext.clear();
    _again = false;
    dropListing();
  }
  if (done) {
    waiting.push_back(std::move(done));
  }
  startListing(base, std::move(waiting));
}

void RemoteShareClient::startListing(const QString& base, Callbacks done) {
  const quint64 generation = ++_generation;
  ++_listingsSent;
  QNetworkRequest request(QUrl(base + QLatin1String("/api/files")));
  // An answer must start within 5 s and never pause longer: a listing of a huge share may take
  // longer than that in total on a slow network.
  request.setTransferTimeout(kListingTimeoutMs);
  // The listing on screen is still the share's when the share says so (304): nothing to fetch.
  if (_listing && !_entityTag.isEmpty() && _entityTagBase == base) {
    request.setRawHeader("If-None-Match", _entityTag);
  }
  QNetworkReply* reply = _network->get(request);
  _flight = Flight{generation, base, reply, std::move(done)};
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
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, generation, body] { listingAnswered(reply, generation, body); });
}

void RemoteShareClient::listingAnswered(QNetworkReply* reply, quint64 generation,
                                        const std::shared_ptr<QByteArray>& body) {
  reply->deleteLater();
  if (!_flight || _flight->generation != generation) {
    return;  // overtaken by a newer listing
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QString base = _flight->base;
  if (status.isValid() && status.toInt() == 304 && _listing) {
    endListing({}, false);
    _connectRemoteWebSocket(base);
    return;
  }
  if (status.isValid() && status.toInt() != 200) {
    const QString text = texts::kRemoteStatus.arg(status.toInt());
    endListing([this, text] { _error = text; }, true);
    return;
  }
  if (!status.isValid() || reply->error() != QNetworkReply::NoError) {
    endListing([this] { _error = kUnreachable; }, true);
    return;
  }
  const QByteArray tag = reply->rawHeader("ETag");
  // Decoding and indexing a large listing takes a while: off the UI thread.
  auto* watcher = new QFutureWatcher<std::shared_ptr<const RemoteListing>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, base, generation, tag] {
    watcher->deleteLater();
    if (!_flight || _flight->generation != generation) {
      return;
    }
    std::shared_ptr<const RemoteListing> listing = watcher->result();
    if (!listing) {
      endListing([this] { _error = kUnreachable; }, true);
      return;
    }
    endListing(
        [this, &listing, &tag, &base] {
          applyEntries(std::move(listing));
          _entityTag = tag;
          _entityTagBase = base;
        },
        false);
    emit listingApplied();
    _connectRemoteWebSocket(base);
  });
  appendAvailable(reply, *body);
  watcher->setFuture(QtConcurrent::run(&RemoteListing::decode, std::move(*body)));
}

void RemoteShareClient::endListing(const std::function<void()>& apply, bool failed) {
  Callbacks done = std::move(_flight->done);
  _flight.reset();
  // A failure that a newer listing follows is not shown: the newer one decides.
  if (apply && !(failed && _again)) {
    apply();
  }
  if (_again) {
    _again = false;
    startListing(_cleanBaseUrl(_addressText()), std::exchange(_afterNext, {}));
  } else {
    _loading = false;
  }
  emit changed();
  for (const auto& callback : done) {
    if (callback) {
      callback();
    }
  }
}

void RemoteShareClient::dropListing() {
  ++_generation;
  QPointer<QNetworkReply> reply = _flight->reply;
  _flight.reset();
  if (reply) {
    reply->abort();
  }
}

void RemoteShareClient::applyEntries(std::shared_ptr<const RemoteListing> listing) {
  releaseOffThread(std::exchange(_listing, std::move(listing)));
}

bool RemoteShareClient::hasEntries() const {
  return _listing && !_listing->isEmpty();
}

void RemoteShareClient::setShown(bool shown) {
  if (shown == _shown) {
    return;
  }
  _shown = shown;
  if (!shown) {
    closeChannel();
  } else if (_channelAddress.isValid()) {
    // What changed while the view was away is fetched once the channel is back.
    _reopening = true;
    openChannel();
  }
}

void RemoteShareClient::_connectRemoteWebSocket(const QString& baseAddress) {
  const QUrl address = channelAddress(baseAddress);
  if (!_shown || !address.isValid()) {
    return;
  }
  if (address == _channelAddress && _socket) {
    return;  // the channel to this share is kept, open or opening
  }
  if (address != _channelAddress) {
    closeChannel();
    _channelAddress = address;
  }
  // A listing just came through: a channel waiting to be reopened is reopened now.
  _reconnect->stop();
  _reopening = false;
  _backoffMs = kFirstBackoffMs;
  openChannel();
}

void RemoteShareClient::openChannel() {
  if (!_shown || !_channelAddress.isValid() || _socket) {
    return;
  }
  auto* socket = new LiveChannel();
  _socket.reset(socket);
  _channelOpen = false;
  connect(socket, &LiveChannel::textMessageReceived, this,
          [this, socket](const QString& message) { handleMessage(socket, message); });
  connect(socket, &LiveChannel::connected, this, [this, socket] {
    if (_socket.get() != socket) {
      return;
    }
    _channelOpen = true;
    _backoffMs = kFirstBackoffMs;
    if (std::exchange(_reopening, false) &&
        channelAddress(_cleanBaseUrl(_addressText())) == _channelAddress) {
      _fetchRemoteShare();  // what changed while the channel was down
    }
  });
  connect(socket, &LiveChannel::disconnected, this, [this, socket] { channelDropped(socket); });
  QTimer::singleShot(kChannelTimeoutMs, socket, [this, socket] {
    if (_socket.get() == socket && !_channelOpen) {
      channelDropped(socket);
    }
  });
  socket->open(_channelAddress, std::chrono::milliseconds(kChannelTimeoutMs));
}

void RemoteShareClient::channelDropped(LiveChannel* socket) {
  if (_socket.get() != socket) {
    return;
  }
  closeAndRelease(_socket.release(), this);
  _channelOpen = false;
  waitToReconnect();
}

void RemoteShareClient::waitToReconnect() {
  if (!_shown || !_channelAddress.isValid()) {
    return;
  }
  _reopening = true;
  _reconnect->start(_backoffMs);
  _backoffMs = std::min(_backoffMs * 2, kLastBackoffMs);
}

void RemoteShareClient::closeChannel() {
  _reconnect->stop();
  _refreshSoon->stop();
  _reopening = false;
  _backoffMs = kFirstBackoffMs;
  _channelOpen = false;
  if (_socket) {
    closeAndRelease(_socket.release(), this);
  }
}

void RemoteShareClient::handleMessage(LiveChannel* socket, const QString& message) {
  if (socket != _socket.get()) {
    return;
  }
  if (message == QLatin1String("refresh")) {
    if (!_refreshSoon->isActive()) {
      _refreshSoon->start();
    }
  } else if (message == QLatin1String("server_stopped")) {
    // A listing on its way would only say that the share is gone.
    Callbacks done;
    if (_flight) {
      done = std::move(_flight->done);
      std::move(_afterNext.begin(), _afterNext.end(), std::back_inserter(done));
      _afterNext.clear();
      _again = false;
      dropListing();
    }
    applyEntries(RemoteListing::fromEntries(QJsonArray()));
    _entityTag.clear();
    _path = QString();
    _error = kStopped;
    _loading = false;
    emit changed();
    emit listingApplied();
    // The share may come back: it is followed again once it does.
    closeAndRelease(_socket.release(), this);
    _channelOpen = false;
    waitToReconnect();
    for (const auto& callback : done) {
      if (callback) {
        callback();
      }
    }
  }
}

void RemoteShareClient::postJson(const QString& route, const QByteArray& body,
                                 std::function<void()> done) {
  QNetworkRequest request(QUrl(_cleanBaseUrl(_addressText()) + route));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  QNetworkReply* reply = _network->post(request, body);
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, done = std::move(done)] { afterChange(reply, done, Change::Json); });
}

void RemoteShareClient::afterChange(QNetworkReply* reply, const std::function<void()>& done,
                                    Change change) {
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Errors below 100 are the connection's: refused, cut off, timed out.
  const QNetworkReply::NetworkError error = reply->error();
  const bool cutOff = error != QNetworkReply::NoError && error < 100;
  const QByteArray reason = status.isValid() ? reply->read(513) : QByteArray();
  changeAnswered(
      status.isValid() ? status.toInt() : 0, cutOff,
      frenchReason(reply->rawHeader("Content-Language"),
                   reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reason),
      done, change);
}

void RemoteShareClient::changeAnswered(int status, bool cutOff,
                                       const std::optional<QString>& reason,
                                       const std::function<void()>& done, Change change) {
  if (status == 0 || (change == Change::Upload && cutOff)) {
    emit message(change == Change::Upload ? kUploadFailed : kUnreachable);
    if (done) {
      done();
    }
    return;
  }
  if (status < 200 || status > 299) {
    emit message(reason.value_or(change == Change::Upload ? kUploadFailed : kRefused.arg(status)));
  }
  // Whatever the status, an answered request is followed by a listing, which shows what the
  // remote server did.
  _fetchRemoteShare(done);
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
  const QString path = _path.isEmpty() ? trimmed : _path + QLatin1Char('/') + trimmed;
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
  const QString folder = _path;
  QList<RemoteUploadBody::File> files;
  for (const QString& localPath : localPaths) {
    const QString name = QFileInfo(localPath).fileName();
    files.append({localPath, folder.isEmpty() ? name : folder + QLatin1Char('/') + name});
  }
  std::unique_ptr<RemoteUploadBody> body = RemoteUploadBody::create(files);
  if (!body) {
    emit message(kUploadFailed);
    if (done) {
      done();
    }
    return;
  }
  const QUrl address(_cleanBaseUrl(_addressText()) + "/api/upload");
  if (address.scheme() == QLatin1String("http") && !address.host().isEmpty()) {
    // The answer lets its sender go.
    auto self = std::make_shared<RemoteUploadSender*>(nullptr);
    auto* sender = new RemoteUploadSender(
        address, std::move(body),
        [progress](qint64 sent, qint64 total) {
          if (progress) {
            progress(sent, total);
          }
        },
        [this, self, done = std::move(done)](const RemoteUploadSender::Answer& answer) {
          (*self)->deleteLater();
          changeAnswered(answer.status, answer.cutOff,
                         frenchReason(answer.contentLanguage, answer.contentType, answer.body),
                         done, Change::Upload);
        },
        this);
    *self = sender;
    sender->start();
    return;
  }
  QNetworkRequest request(address);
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
          [this, reply, done = std::move(done)] { afterChange(reply, done, Change::Upload); });
}

QString RemoteShareClient::deleteQuestion(const QJsonObject& entry) {
  const bool folder = entry.value(QLatin1String("type")).toString() == QLatin1String("folder");
  return texts::kDeleteQuestion.arg(folder ? texts::kDeleteWhatFolder : texts::kDeleteWhatFile,
                                    entry.value(QLatin1String("name")).toString());
}

}  // namespace pelmar
