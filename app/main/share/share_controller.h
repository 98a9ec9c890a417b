#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pelmar {

class LocalServer;
struct Activity;
struct ChangePoster;

// Sharing this machine's folder: the share server, the folder it shares, its port and whether
// it runs, and the machine's address that other devices reach it by. Starts and stops block for
// a while: they run on a thread of their own, one at a time, in call order.
class ShareController : public QObject {
  Q_OBJECT
 public:
  explicit ShareController(QObject* parent = nullptr);
  // The server is not stopped: it ends with its last owner.
  ~ShareController() override;

  const std::optional<QString>& sharedPath() const { return _sharedPath; }
  // This machine's address on the network; the loopback one until another is known.
  const QString& localIp() const { return _localIp; }
  int serverPort() const { return _serverPort; }  // 0: none known
  bool isServerRunning() const { return _isServerRunning; }
  // The server, from the call that starts it until its stop has ended.
  const std::shared_ptr<LocalServer>& server() const { return _server; }
  QString serverUrl() const;

  // The folder and port that the preferences remember, before anything is started.
  void restore(std::optional<QString> sharedPath, std::optional<int> port);
  // Finds the machine's address off the UI thread; `done` runs once it is known (or not).
  void fetchLocalIp(std::function<void()> done = {});

  void start();
  void stop();
  // Ctrl + P, "Arrêter" and "Relancer le partage": says which it did.
  void toggle();
  // Shares `path` from now on: a running server keeps its port and clients, who are told to
  // reload; otherwise the server starts.
  void useFolder(const QString& path);
  // The shared folder when none is chosen yet.
  void useFolderIfNone(const QString& path);
  // The folder picker; once a folder is chosen and remembered, it is shared and `chosen` runs.
  void chooseFolder(QWidget* parent, std::function<void()> chosen = {});
  // The shared folder in the system's file manager.
  void openFolder() const;
  // The share's address to the clipboard, said in any case.
  void copyAddress();
  // Copies files and folders dropped on the window into the shared folder, off the UI thread,
  // telling the progress; clients are told to reload once they are there.
  void addToShare(const QStringList& paths);
  bool isCopying() const { return _copying; }
  // What phones and other clients changed in the share during this run, newest first.
  const QStringList& activity() const { return _activity; }
  // A change a client made, from the server: remembered, and a batch received is announced.
  void recordActivity(const Activity& activity);

 signals:
  // A field changed, or the shared folder's content did.
  void changed();
  // A transient message for the bottom of the window.
  void message(const QString& text, std::chrono::milliseconds duration);

 private:
  friend struct ShareControllerProbe;

  void setRunning(bool running);
  void finishStart(const std::shared_ptr<LocalServer>& server, int port);
  void failStart(const std::shared_ptr<LocalServer>& server, const QString& reason);

  std::optional<QString> _sharedPath;
  QString _localIp = QStringLiteral("127.0.0.1");
  int _serverPort = 0;
  bool _isServerRunning = false;
  std::shared_ptr<LocalServer> _server;
  std::shared_ptr<ChangePoster> _changePoster;
  QThreadPool _serverCalls;
  bool _copying = false;
  QStringList _activity;
  std::shared_ptr<std::atomic<bool>> _stopCopies = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace pelmar
