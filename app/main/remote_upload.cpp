#include "main/remote_upload.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace pelmar {

namespace {

constexpr char kCrLf[] = "\r\n";

QByteArray randomBoundary() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray boundary("PelmarBoundary");
  for (int i = 0; i < 32; ++i) {
    boundary.append(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet) - 1)]);
  }
  return boundary;
}

bool isAscii(const QByteArray& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The parameters that name a file part's file (RFC 7578 §4.2, RFC 9110 quoted-string). A name
// with a control character cannot stand in a header line: it goes percent-encoded in filename*,
// beside a plain name with those characters replaced. An older share tells parts apart by
// finding name="paths" anywhere in the header, so a file called "paths" is given as a token.
QByteArray fileNameParameters(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  if (bytes == "paths") {
    return "filename=paths";
  }
  QByteArray quoted = "filename=\"";
  bool control = false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      control = true;
      quoted += '_';
      continue;
    }
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  if (control) {
    quoted += "; filename*=UTF-8''" + bytes.toPercentEncoding();
  }
  return quoted;
}

}  // namespace

std::unique_ptr<RemoteUploadBody> RemoteUploadBody::create(const QList<File>& files) {
  std::unique_ptr<RemoteUploadBody> body(new RemoteUploadBody);
  struct Prepared {
    QByteArray pathPart;  // headers and content of the "paths" part, without the boundary line
    QByteArray fileHeaders;
    QString localPath;
    qint64 length;
  };
  QList<Prepared> prepared;
  QByteArray text;  // every byte of the form but the files', to choose the boundary against
  for (const File& file : files) {
    QFile probe(file.localPath);
    const QFileInfo info(file.localPath);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
      return nullptr;
    }
    const QByteArray target = file.targetPath.toUtf8();
    QByteArray pathPart = "content-disposition: form-data; name=\"paths\"\r\n";
    if (!isAscii(target)) {
      pathPart +=
          "content-type: text/plain; charset=utf-8\r\n"
          "content-transfer-encoding: binary\r\n";
    }
    pathPart += kCrLf + target + kCrLf;
    const QByteArray fileHeaders =
        "content-type: application/octet-stream\r\n"
        "content-disposition: form-data; name=\"files\"; " +
        fileNameParameters(info.fileName()) + "\r\n\r\n";
    text += pathPart + fileHeaders;
    prepared.append({pathPart, fileHeaders, file.localPath, probe.size()});
  }
  do {
    body->_boundary = randomBoundary();
  } while (text.contains(body->_boundary));

  const QByteArray partStart = "--" + body->_boundary + kCrLf;
  for (const Prepared& part : prepared) {
    body->append({partStart + part.pathPart + partStart + part.fileHeaders, {}, 0, 0});
    body->append({{}, part.localPath, 0, part.length});
    body->append({kCrLf, {}, 0, 0});
  }
  body->append({"--" + body->_boundary + "--" + kCrLf, {}, 0, 0});
  body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return body;
}

void RemoteUploadBody::append(Segment segment) {
  if (segment.file.isEmpty()) {
    segment.length = segment.bytes.size();
  }
  // Neighbouring text segments are merged: fewer, larger reads.
  if (segment.file.isEmpty() && !_segments.isEmpty() && _segments.last().file.isEmpty()) {
    _segments.last().bytes += segment.bytes;
    _segments.last().length += segment.length;
  } else {
    segment.start = _size;
    _segments.append(std::move(segment));
  }
  _size = _segments.last().start + _segments.last().length;
}

QByteArray RemoteUploadBody::contentType() const {
  return "multipart/form-data; boundary=" + _boundary;
}

bool RemoteUploadBody::seek(qint64 pos) {
  if (pos < 0 || pos > _size || !QIODevice::seek(pos)) {
    return false;
  }
  _position = pos;
  return true;
}

qint64 RemoteUploadBody::readData(char* data, qint64 maxSize) {
  qint64 copied = 0;
  while (copied < maxSize && _position < _size) {
    const auto segment =
        std::upper_bound(_segments.cbegin(), _segments.cend(), _position,
                         [](qint64 position, const Segment& s) { return position < s.start; }) -
        1;
    const qint64 offset = _position - segment->start;
    const qint64 wanted = std::min(maxSize - copied, segment->length - offset);
    if (segment->file.isEmpty()) {
      std::copy_n(segment->bytes.constData() + offset, wanted, data + copied);
    } else {
      const int index = static_cast<int>(segment - _segments.cbegin());
      if (_fileSegment != index) {
        _file.close();
        _file.setFileName(segment->file);
        _fileSegment = _file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? index : -1;
        if (_fileSegment < 0) {
          return -1;
        }
      }
      // A file that changed under us must not go out as a complete one.
      if (!_file.seek(offset)) {
        return -1;
      }
      const qint64 read = _file.read(data + copied, wanted);
      if (read <= 0) {
        return -1;
      }
      _position += read;
      copied += read;
      continue;
    }
    _position += wanted;
    copied += wanted;
  }
  return copied;
}

qint64 RemoteUploadBody::writeData(const char* /*data*/, qint64 /*maxSize*/) {
  return -1;
}

}  // namespace pelmar
