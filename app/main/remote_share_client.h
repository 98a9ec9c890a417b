#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;
class QWebSocket;

namespace pelmar {

class RemoteListing;

// The connection to another machine's share: listings, the live-update channel and the change
// requests. It keeps no browser state of its own: it reads and writes the remote fields of the
// window's state record through `Fields`, and every change goes through `setState`.
class RemoteShareClient : public QObject {
  Q_OBJECT
 public:
  struct Fields {
    QJsonArray* entries = nullptr;
    QString* path = nullptr;
    bool* loading = nullptr;
    std::optional<QString>* error = nullptr;
    std::unique_ptr<QWebSocket>* socket = nullptr;
    // The address box's text, read when each request is made.
    std::function<QString()> addressText;
    // Runs a change of the fields and shows the new state.
    std::function<void(const std::function<void()>&)> setState;
    // A transient message at the bottom of the window, for 4 s.
    std::function<void(const QString&)> showMessage;
  };

  static const QString kUnreachable;
  static const QString kStopped;
  static const QString kUploadFailed;

  explicit RemoteShareClient(Fields fields, QObject* parent = nullptr);
  ~RemoteShareClient() override;

  static QString _cleanBaseUrl(const QString& text);
  // "ws" or "wss", the host and port of the base address (the port only when it is not the
  // scheme's default) and "/ws"; invalid when the base address does not parse.
  static QUrl channelAddress(const QString& baseAddress);
  // base + "/api/download?path=" + the path percent-encoded as a URI component; the preview
  // address adds "&inline=true".
  static QString downloadAddress(const QString& baseAddress, const QString& path);
  static QString previewAddress(const QString& baseAddress, const QString& path);

  // Loads the listing; `done` runs once it is applied.
  void _fetchRemoteShare(std::function<void()> done = {});
  void _connectRemoteWebSocket(const QString& baseAddress);

  // The last listing applied, decoded and indexed by folder; none before the first.
  std::shared_ptr<const RemoteListing> listing() const { return _listing; }

  // Change requests, each followed by a new listing once answered (whatever the status); a
  // request that cannot be sent is followed by nothing. `done` runs at the very end.
  void deleteEntry(const QJsonObject& entry, std::function<void()> done = {});
  // False, and nothing sent, when the trimmed name is empty or equals the entry's name.
  bool renameEntry(const QJsonObject& entry, const QString& newName,
                   std::function<void()> done = {});
  // False, and nothing sent, when the trimmed name is empty.
  bool createFolder(const QString& name, std::function<void()> done = {});
  // Uploads the files into the current remote folder; "Échec de l'envoi du fichier." when the
  // request cannot be sent (or a file cannot be read). `progress` gets bytes sent and total.
  void uploadFiles(const QStringList& localPaths,
                   const std::function<void(qint64 sent, qint64 total)>& progress = {},
                   std::function<void()> done = {});

  // The question of the delete dialog for this entry.
  static QString deleteQuestion(const QJsonObject& entry);

 signals:
  // A listing was applied to the fields (listing() holds it).
  void listingApplied();

 private:
  void applyListing(QNetworkReply* reply, std::function<void()> done);
  void openChannel(const QUrl& address);
  void handleMessage(QWebSocket* socket, const QString& message);
  void postJson(const QString& route, const QByteArray& body, std::function<void()> done);
  void afterChange(QNetworkReply* reply, std::function<void()> done, bool reportFailure);

  Fields _fields;
  QNetworkAccessManager* _network;
  std::shared_ptr<const RemoteListing> _listing;
};

}  // namespace pelmar
