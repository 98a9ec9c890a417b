#include "main/remote/remote_upload_sender.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTcpSocket>
#include <vector>

#include "main/remote/remote_upload.h"

namespace pelmar {

namespace {

constexpr int kConnectMs = 5000;
// A share that takes no byte and says nothing for this long is given up.
constexpr qint64 kStallMs = 30000;
constexpr int kSliceMs = 100;  // how often a wait looks at the stop flag
constexpr qint64 kBlock = qint64{1} << 20;
// What the socket may hold unsent: a few blocks keep the system's buffer full.
constexpr qint64 kQueued = 4 * kBlock;
constexpr qsizetype kMaxAnswer = qsizetype{64} * 1024;
constexpr qint64 kProgressMs = 50;

QByteArray hostHeader(const QUrl& url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  if (host.contains(':')) {
    host = '[' + host + ']';
  }
  if (url.port() != -1) {
    host += ':' + QByteArray::number(url.port());
  }
  return host;
}

// Chunked content (RFC 9112 §7.1) without its framing; what cannot be read is left out.
// `ended` tells whether the last chunk came.
QByteArray unchunk(const QByteArray& content, bool& ended) {
  QByteArray out;
  qsizetype at = 0;
  ended = false;
  for (;;) {
    const qsizetype lineEnd = content.indexOf("\r\n", at);
    if (lineEnd < 0) {
      return out;
    }
    bool ok = false;
    const qint64 size =
        content.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
    if (!ok || size < 0) {
      return out;
    }
    if (size == 0) {
      ended = true;
      return out;
    }
    out += content.mid(lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
}

}  // namespace

RemoteUploadSender::RemoteUploadSender(QUrl url, std::unique_ptr<RemoteUploadBody> body,
                                       std::function<void(qint64, qint64)> progress,
                                       std::function<void(const Answer&)> finished, QObject* parent)
    : QObject(parent),
      _url(std::move(url)),
      _body(std::move(body)),
      _progress(std::move(progress)),
      _finished(std::move(finished)) {}

RemoteUploadSender::~RemoteUploadSender() {
  _stop = true;
  if (_worker.joinable()) {
    _worker.join();
  }
}

void RemoteUploadSender::start() {
  _worker = std::thread([this] { run(); });
}

RemoteUploadSender::Answer RemoteUploadSender::parseAnswer(const QByteArray& bytes) {
  Answer answer;
  const qsizetype headerEnd = bytes.indexOf("\r\n\r\n");
  if (!bytes.startsWith("HTTP/1.") || headerEnd < 0) {
    return answer;
  }
  const QList<QByteArray> lines = bytes.left(headerEnd).split('\n');
  const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
  bool ok = false;
  answer.status = statusLine.value(1).toInt(&ok);
  if (!ok || answer.status < 100 || answer.status > 999) {
    return {};
  }
  qint64 length = -1;
  bool chunked = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) {
      continue;
    }
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (name == "content-type") {
      answer.contentType = value;
    } else if (name == "content-language") {
      answer.contentLanguage = value;
    } else if (name == "content-length") {
      length = value.toLongLong();
    } else if (name == "transfer-encoding") {
      chunked = value.toLower().contains("chunked");
    }
  }
  const QByteArray content = bytes.mid(headerEnd + 4);
  if (chunked) {
    answer.body = unchunk(content, answer.complete);
  } else if (length >= 0) {
    answer.body = content.left(length);
    answer.complete = content.size() >= length;
  } else {
    answer.body = content;  // complete once the share closes the connection
  }
  return answer;
}

void RemoteUploadSender::run() {
  Answer answer;
  const auto deliver = [this](const Answer& outcome) {
    QMetaObject::invokeMethod(
        this, [this, outcome] { _finished(outcome); }, Qt::QueuedConnection);
  };
  QTcpSocket socket;
  socket.connectToHost(_url.host(), static_cast<quint16>(_url.port(80)));
  QElapsedTimer waited;
  waited.start();
  while (!socket.waitForConnected(kSliceMs)) {
    if (_stop || waited.elapsed() >= kConnectMs ||
        socket.state() == QAbstractSocket::UnconnectedState) {
      deliver(answer);
      return;
    }
  }
  QByteArray target = _url.path(QUrl::FullyEncoded).toUtf8();
  if (_url.hasQuery()) {
    target += '?' + _url.query(QUrl::FullyEncoded).toUtf8();
  }
  const qint64 total = _body->size();
  socket.write("POST " + target + " HTTP/1.1\r\nHost: " + hostHeader(_url) + "\r\nContent-Type: " +
               _body->contentType() + "\r\nContent-Length: " + QByteArray::number(total) +
               "\r\nConnection: close\r\n\r\n");

  // Waits until the socket holds at most `most` bytes unsent; false when the connection fails,
  // the share stalls or the sender is stopped.
  const auto drainTo = [this, &socket](qint64 most) {
    QElapsedTimer stalled;
    stalled.start();
    qint64 queued = socket.bytesToWrite();
    while (queued > most) {
      if (_stop || socket.state() != QAbstractSocket::ConnectedState) {
        return false;
      }
      socket.waitForBytesWritten(kSliceMs);
      const qint64 now = socket.bytesToWrite();
      if (now < queued) {
        stalled.start();
      } else if (stalled.elapsed() >= kStallMs) {
        return false;
      }
      queued = now;
    }
    return true;
  };

  std::vector<char> block(static_cast<std::size_t>(kBlock));
  qint64 sent = 0;
  QElapsedTimer shown;
  bool whole = true;
  while (sent < total) {
    // A share that answers before the end (a refusal) is heard at once.
    if (socket.bytesAvailable() > 0) {
      break;
    }
    const qint64 read = _body->read(block.data(), std::min(kBlock, total - sent));
    if (read <= 0 || socket.write(block.data(), read) != read || !drainTo(kQueued)) {
      whole = false;
      break;
    }
    sent += read;
    if (!shown.isValid() || shown.elapsed() >= kProgressMs || sent == total) {
      shown.start();
      QMetaObject::invokeMethod(
          this, [this, sent, total] { _progress(sent, total); }, Qt::QueuedConnection);
    }
  }
  if (whole && sent == total) {
    drainTo(0);
  }

  // The answer, until the share closes the connection or 64 KiB came.
  QByteArray bytes;
  QElapsedTimer stalled;
  stalled.start();
  for (;;) {
    bytes += socket.read(kMaxAnswer - bytes.size());
    if (bytes.size() >= kMaxAnswer || _stop) {
      break;
    }
    if (parseAnswer(bytes).complete) {
      break;
    }
    if (socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0) {
      break;
    }
    if (socket.waitForReadyRead(kSliceMs)) {
      stalled.start();
    } else if (stalled.elapsed() >= kStallMs) {
      break;
    }
  }
  answer = parseAnswer(bytes);
  // No answer, or an answer of success to a body not sent whole: the file did not arrive.
  answer.cutOff =
      answer.status == 0 || (sent < total && answer.status >= 200 && answer.status < 300);
  deliver(answer);
}

}  // namespace pelmar
