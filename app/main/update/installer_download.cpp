#include "main/update/installer_download.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <atomic>

namespace pelmar {

namespace {

// Bytes moved from the reply to the file at a time.
constexpr qint64 kPiece = qint64{1} << 20;

std::atomic<qint64>& stallLimitOverrideMs() {
  static std::atomic<qint64> ms{0};
  return ms;
}

QNetworkRequest installerRequest(const QUrl& address) {
  QNetworkRequest request(address);
  // The body is saved as it comes: no compression, so the declared length is the file's.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setTransferTimeout(static_cast<int>(InstallerDownload::stallLimit().count()));
  return request;
}

// A reply whose error only mirrors its HTTP status (404, 500…): its body came whole.
bool failedOnlyByStatus(const QNetworkReply& reply) {
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    return false;
  }
  const QNetworkReply::NetworkError error = reply.error();
  return (error >= QNetworkReply::ContentAccessDenied &&
          error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError &&
          error <= QNetworkReply::UnknownServerError);
}

void dropReply(QNetworkReply* reply, QObject* receiver) {
  if (!reply) {
    return;
  }
  reply->disconnect(receiver);
  reply->abort();
  reply->deleteLater();
}

}  // namespace

std::optional<QString> InstallerDownload::fileNameFor(const QUrl& address) {
  // Segments are cut on the encoded path, so an escaped slash stays inside its segment.
  QString path = address.path(QUrl::FullyEncoded);
  if (path.startsWith(QLatin1Char('/'))) {
    path.remove(0, 1);
  }
  if (path.isEmpty()) {
    return kDefaultFileName;
  }
  const QString last = path.section(QLatin1Char('/'), -1);
  const QString name = QUrl::fromPercentEncoding(last.toUtf8());
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
    return kDefaultFileName;
  }
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(QChar(0))) {
    return std::nullopt;
  }
  return name;
}

QString InstallerDownload::joinPath(const QString& folder, const QString& name) {
#ifdef Q_OS_WIN
  return folder + QLatin1Char('\\') + name;
#else
  return folder + QDir::separator() + name;
#endif
}

void InstallerDownload::setStallLimitForTesting(std::chrono::milliseconds limit) {
  stallLimitOverrideMs() = limit.count();
}

std::chrono::milliseconds InstallerDownload::stallLimit() {
  const qint64 ms = stallLimitOverrideMs();
  return ms > 0 ? std::chrono::milliseconds(ms) : kStallLimit;
}

InstallerDownload::InstallerDownload(QString address, QString folder, Callbacks callbacks,
                                     QObject* parent)
    : QObject(parent),
      _address(std::move(address)),
      _folder(std::move(folder)),
      _callbacks(std::move(callbacks)),
      _network(new QNetworkAccessManager(this)) {
  _progressPause.setSingleShot(true);
  _progressPause.setInterval(kProgressInterval);
  connect(&_progressPause, &QTimer::timeout, this, [this] {
    if (_progressPending) {
      publishProgress();
    }
  });
}

InstallerDownload::~InstallerDownload() {
  dropReply(_reply, this);
}

void InstallerDownload::start() {
  const QUrl url(_address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    finish(Outcome::BadAddress);
    return;
  }
  const std::optional<QString> name = fileNameFor(url);
  if (!name) {
    // The address names a folder: there is no file to write.
    finish(Outcome::FileFailed);
    return;
  }
  _targetPath = joinPath(_folder, *name);

  _reply = _network->get(installerRequest(url));
  // Reading stops when this much waits unread, and goes on once the file has taken it.
  _reply->setReadBufferSize(kReadBuffer);
  connect(_reply, &QNetworkReply::readyRead, this, &InstallerDownload::onReadyRead);
  connect(_reply, &QNetworkReply::finished, this, &InstallerDownload::onFinished);
}

bool InstallerDownload::openTarget() {
  if (_opened) {
    return true;
  }
  // The head has arrived: the declared length (0 when there is none) and the file.
  const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
  _expected = length.isValid() ? length.toLongLong() : 0;
  _received = 0;
  _file.setFileName(_targetPath);
  // An earlier attempt's file is replaced.
  _opened = _file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
  return _opened;
}

void InstallerDownload::onReadyRead() {
  if (_done || !_reply) {
    return;
  }
  if (!openTarget()) {
    finish(Outcome::FileFailed);
    return;
  }
  if (_buffer.isEmpty()) {
    _buffer.resize(kPiece);
  }
  qint64 taken = 0;
  while (true) {
    const qint64 count = _reply->read(_buffer.data(), kPiece);
    if (count <= 0) {
      break;
    }
    if (_file.write(_buffer.constData(), count) != count) {
      finish(Outcome::FileFailed);
      return;
    }
    _received += count;
    taken += count;
  }
  if (taken == 0 || _expected <= 0) {
    return;
  }
  // One progress report per piece at most, and no more often than the screen can show.
  if (_progressPause.isActive()) {
    _progressPending = true;
  } else {
    publishProgress();
  }
}

void InstallerDownload::publishProgress() {
  _progressPending = false;
  _progressPause.start();
  if (_callbacks.progress) {
    _callbacks.progress(
        std::min(1.0, static_cast<double>(_received) / static_cast<double>(_expected)));
  }
}

void InstallerDownload::onFinished() {
  if (_done || !_reply) {
    return;
  }
  // Whatever body comes is what is saved: a status such as 404 is not a failure here.
  if (_reply->error() != QNetworkReply::NoError && !failedOnlyByStatus(*_reply)) {
    finish(Outcome::TransferFailed);
    return;
  }
  onReadyRead();  // the last bytes, or an empty body's file
  if (_done) {
    return;
  }
  if (!openTarget()) {
    finish(Outcome::FileFailed);
    return;
  }
  finish(Outcome::Saved);
}

void InstallerDownload::finish(Outcome outcome) {
  if (_done) {
    return;
  }
  _done = true;
  // The bar ends on the last count, also when the check that follows refuses the file.
  if (outcome == Outcome::Saved && _progressPending) {
    publishProgress();
  }
  _progressPause.stop();
  if (_file.isOpen()) {
    _file.flush();
    if (_file.error() != QFileDevice::NoError && outcome == Outcome::Saved) {
      outcome = Outcome::FileFailed;
    }
    _file.close();
  }
  dropReply(std::exchange(_reply, nullptr), this);
  if (_callbacks.finished) {
    // The owner may delete this download from its callback.
    auto finished = std::move(_callbacks.finished);
    finished(outcome);
  }
}

void fetchSmallBody(QNetworkAccessManager* network, const QUrl& address, qint64 limit,
                    QObject* context, std::function<void(std::optional<QByteArray>)> done) {
  QNetworkReply* reply = network->get(installerRequest(address));
  auto answer = std::make_shared<std::function<void(std::optional<QByteArray>)>>(std::move(done));
  QObject::connect(reply, &QNetworkReply::downloadProgress, context,
                   [reply, limit, answer](qint64 received, qint64) {
                     if (received <= limit || !*answer) {
                       return;
                     }
                     std::exchange(*answer, nullptr)(std::nullopt);
                     reply->abort();
                   });
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, limit, answer] {
    reply->deleteLater();
    if (!*answer) {
      return;
    }
    const bool ok = reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const QByteArray body = ok ? reply->read(limit + 1) : QByteArray();
    if (!ok || body.size() > limit) {
      std::exchange(*answer, nullptr)(std::nullopt);
    } else {
      std::exchange(*answer, nullptr)(body);
    }
  });
}

}  // namespace pelmar
