#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace pelmar {

class RemoteUploadBody;

// Sends an upload to an http:// share on a connection of its own, from a worker thread, in
// blocks of 1 MiB: Qt's network thread would take the body from the UI thread 16 KiB at a
// time, a round trip each. Progress and the answer come back on the thread that made it.
class RemoteUploadSender : public QObject {
  Q_OBJECT
 public:
  struct Answer {
    int status = 0;         // 0: no answer came
    bool complete = false;  // the whole answer came
    bool cutOff = false;    // the file did not arrive whole: no answer, or the body not all sent
    QByteArray contentType;
    QByteArray contentLanguage;
    QByteArray body;  // its first 64 KiB
  };

  RemoteUploadSender(QUrl url, std::unique_ptr<RemoteUploadBody> body,
                     std::function<void(qint64 sent, qint64 total)> progress,
                     std::function<void(const Answer&)> finished, QObject* parent = nullptr);
  // A send still running is stopped, and its worker joined.
  ~RemoteUploadSender() override;

  RemoteUploadSender(const RemoteUploadSender&) = delete;
  RemoteUploadSender& operator=(const RemoteUploadSender&) = delete;

  void start();

  // The answer's parts from the bytes read; status 0 when they hold no status line.
  static Answer parseAnswer(const QByteArray& bytes);

 private:
  void run();

  QUrl _url;
  std::unique_ptr<RemoteUploadBody> _body;
  std::function<void(qint64, qint64)> _progress;
  std::function<void(const Answer&)> _finished;
  std::atomic<bool> _stop{false};
  std::thread _worker;
};

}  // namespace pelmar
