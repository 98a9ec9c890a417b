#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace pelmar {

// Streams an installer from its address into a file of the temporary folder, piece by piece as
// the bytes arrive: memory stays the same whatever the installer's size.
class InstallerDownload : public QObject {
 public:
  // A transfer that receives nothing for this long has failed, like any broken transfer;
  // without it a stalled server would hold the update screen for good.
  static constexpr std::chrono::milliseconds kStallLimit{60'000};
  // Progress goes out at most this often: the screen cannot show more than a few a second.
  static constexpr std::chrono::milliseconds kProgressInterval{250};
  // How much of the body may wait in memory before the socket is read again.
  static constexpr qint64 kReadBuffer = qint64{4} << 20;
  // The file name when the address's path names none.
  static inline const QString kDefaultFileName = QStringLiteral("update_installer.exe");

  enum class Outcome { Saved, BadAddress, TransferFailed, FileFailed };

  struct Callbacks {
    // Share of the installer received, from 0 to 1; only when the server declared the length.
    std::function<void(double)> progress;
    // Once, at the end. On Saved the file is complete, flushed and closed.
    std::function<void(Outcome)> finished;
  };

  // The file name that `address` is saved under: the last segment of its path,
  // percent-decoded, or kDefaultFileName when the path has no segment or the decoded one holds
  // a slash or a backslash. Nothing when the last segment is empty (a folder such as
  // "/downloads/"), "." or "..": such an address names no file.
  static std::optional<QString> fileNameFor(const QUrl& address);
  // `name` in `folder`, joined with a backslash on Windows and the platform's separator
  // elsewhere.
  static QString joinPath(const QString& folder, const QString& name);

  // Tests shorten the stall limit; zero puts the built-in one back.
  static void setStallLimitForTesting(std::chrono::milliseconds limit);
  static std::chrono::milliseconds stallLimit();

  InstallerDownload(QString address, QString folder, Callbacks callbacks,
                    QObject* parent = nullptr);
  ~InstallerDownload() override;

  void start();
  // The file being written, or written: empty until the address has been parsed.
  QString targetPath() const { return _targetPath; }
  qint64 received() const { return _received; }
  QNetworkAccessManager* network() const { return _network; }

 private:
  // Appends what has arrived to the file.
  void onReadyRead();
  // The body has ended, or the transfer broke.
  void onFinished();
  bool openTarget();
  void publishProgress();
  void finish(Outcome outcome);

  QString _address;
  QString _folder;
  Callbacks _callbacks;
  QString _targetPath;
  QNetworkAccessManager* _network;
  QPointer<QNetworkReply> _reply;
  QFile _file;
  QByteArray _buffer;  // one piece on its way from the reply to the file
  bool _opened = false;
  bool _done = false;
  qint64 _expected = 0;
  qint64 _received = 0;
  QTimer _progressPause;
  bool _progressPending = false;
};

// GETs a small body (a detached signature) into memory, at most `limit` bytes, with the same
// stall limit. Gives nothing on any failure, a status other than 200, or a longer body.
void fetchSmallBody(QNetworkAccessManager* network, const QUrl& address, qint64 limit,
                    QObject* context, std::function<void(std::optional<QByteArray>)> done);

}  // namespace pelmar
