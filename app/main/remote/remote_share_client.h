#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace pelmar {

class LiveChannel;
class RemoteListing;

// The connection to another machine's share and what it last told: the listing, the folder
// shown, whether a listing is on its way, the last error, and the live-update channel; and the
// change requests.
//
// One listing at a time: a listing asked for while one runs for the same share is folded into
// one more that follows it, and only the newest listing applies its outcome. One channel per
// share: kept across listings, reopened after a drop while the share is shown, closed when
// another share is explored or the view is left.
class RemoteShareClient : public QObject {
  Q_OBJECT
 public:
  static const QString& kUnreachable;
  static const QString& kStopped;
  static const QString& kUploadFailed;
  static const QString& kRefused;

  // `addressText` gives the address box's text, read when each request is made.
  explicit RemoteShareClient(std::function<QString()> addressText, QObject* parent = nullptr);
  ~RemoteShareClient() override;

  // Whether the last listing applied holds any entry.
  bool hasEntries() const;
  // The folder shown, "" for the share's root.
  const QString& path() const { return _path; }
  bool isLoading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  // The live-update channel once it has connected; none before, nor after "server_stopped".
  const LiveChannel* channel() const { return _channelOpen ? _socket.get() : nullptr; }
  // Listings sent to the share since this client was made.
  int listingsSent() const { return _listingsSent; }

  // Whether the view shows the remote share: the channel is held only then. Showing it again
  // reopens the channel, and a listing follows once it is open.
  void setShown(bool shown);

  void openFolder(const QString& path);

  static QString _cleanBaseUrl(const QString& text);
  // "ws" or "wss", the host and port of the base address (the port only when it is not the
  // scheme's default) and "/ws"; invalid when the base address does not parse.
  static QUrl channelAddress(const QString& baseAddress);
  // base + "/api/download?path=" + the path percent-encoded as a URI component; the preview
  // address adds "&inline=true".
  static QString downloadAddress(const QString& baseAddress, const QString& path);
  static QString previewAddress(const QString& baseAddress, const QString& path);

  // Loads the listing; `done` runs once a listing sent after this call has been applied (or
  // has failed). While one runs for the same share, one more is sent when it ends; for another
  // share, the one running is dropped.
  void _fetchRemoteShare(std::function<void()> done = {});
  void _connectRemoteWebSocket(const QString& baseAddress);

  // The last listing applied, decoded and indexed by folder; none before the first.
  std::shared_ptr<const RemoteListing> listing() const { return _listing; }

  // Change requests, each followed by a new listing once answered (whatever the status); a
  // refusal shows the share's own French text, or a text of ours; a request that cannot be
  // sent shows why and is followed by nothing. `done` runs at the very end.
  void deleteEntry(const QJsonObject& entry, std::function<void()> done = {});
  // False, and nothing sent, when the trimmed name is empty or equals the entry's name.
  bool renameEntry(const QJsonObject& entry, const QString& newName,
                   std::function<void()> done = {});
  // False, and nothing sent, when the trimmed name is empty.
  bool createFolder(const QString& name, std::function<void()> done = {});
  // Uploads the files into the current remote folder; "Échec de l'envoi du fichier." when the
  // request cannot be sent, is cut off or refused (or a file cannot be read). `progress` gets bytes
  // sent and total.
  void uploadFiles(const QStringList& localPaths,
                   const std::function<void(qint64 sent, qint64 total)>& progress = {},
                   std::function<void()> done = {});

  // The question of the delete dialog for this entry.
  static QString deleteQuestion(const QJsonObject& entry);

 signals:
  // Any of the fields above changed.
  void changed();
  // A listing was applied (listing() holds it).
  void listingApplied();
  // A transient message for the bottom of the window.
  void message(const QString& text);

 private:
  friend struct RemoteBrowserProbe;

  using Callbacks = std::vector<std::function<void()>>;
  // The listing on its way: its generation, the base address it was sent to, its reply, and
  // the callers waiting for it.
  struct Flight {
    quint64 generation = 0;
    QString base;
    QPointer<QNetworkReply> reply;
    Callbacks done;
  };

  void startListing(const QString& base, Callbacks done);
  void listingAnswered(QNetworkReply* reply, quint64 generation,
                       const std::shared_ptr<QByteArray>& body);
  // Ends the listing in flight: `apply` sets its outcome unless another listing follows it and
  // the outcome is a failure.
  void endListing(const std::function<void()>& apply, bool failed);
  void dropListing();
  void applyEntries(std::shared_ptr<const RemoteListing> listing);

  void openChannel();
  void channelDropped(LiveChannel* socket);
  void waitToReconnect();
  void closeChannel();
  void handleMessage(LiveChannel* socket, const QString& message);

  enum class Change { Json, Upload };
  void postJson(const QString& route, const QByteArray& body, std::function<void()> done);
  void afterChange(QNetworkReply* reply, const std::function<void()>& done, Change change);
  // `status` 0: no answer came; `cutOff`: the body did not go whole.
  void changeAnswered(int status, bool cutOff, const std::optional<QString>& reason,
                      const std::function<void()>& done, Change change);

  std::function<QString()> _addressText;
  QString _path;
  bool _loading = false;
  std::optional<QString> _error;
  QNetworkAccessManager* _network;
  std::shared_ptr<const RemoteListing> _listing;

  quint64 _generation = 0;
  std::optional<Flight> _flight;
  bool _again = false;  // one more listing follows the one in flight
  Callbacks _afterNext;
  int _listingsSent = 0;
  // The validator of the listing applied, and the base address that gave it.
  QByteArray _entityTag;
  QString _entityTagBase;

  bool _shown = true;
  QUrl _channelAddress;  // the share followed; invalid: none
  std::unique_ptr<LiveChannel> _socket;
  bool _channelOpen = false;
  bool _reopening = false;  // the channel dropped: a listing follows its reopening
  QTimer* _reconnect;
  QTimer* _refreshSoon;  // gathers a burst of "refresh" into one listing
  int _backoffMs;
};

}  // namespace pelmar
