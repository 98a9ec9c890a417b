#pragma once

#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVector>
#include <memory>

namespace pelmar {

// The body of an upload to a remote share: multipart/form-data with, for each file, a "paths"
// part naming where it goes and a "files" part with its bytes. The file contents are read from
// disk as the request is sent, never held whole in memory.
class RemoteUploadBody : public QIODevice {
 public:
  struct File {
    QString localPath;
    QString targetPath;  // relative path on the remote share
  };

  // Opened and ready to send; none when a file cannot be read.
  static std::unique_ptr<RemoteUploadBody> create(const QList<File>& files);

  QByteArray boundary() const { return _boundary; }
  // "multipart/form-data; boundary=…"
  QByteArray contentType() const;

  bool isSequential() const override { return false; }
  qint64 size() const override { return _size; }
  bool seek(qint64 pos) override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  struct Segment {
    QByteArray bytes;  // text of the form, or empty for a file's content
    QString file;
    qint64 start = 0;
    qint64 length = 0;
  };

  RemoteUploadBody() = default;
  void append(Segment segment);

  QByteArray _boundary;
  QVector<Segment> _segments;
  qint64 _size = 0;
  qint64 _position = 0;
  QFile _file;
  int _fileSegment = -1;
};

}  // namespace pelmar
