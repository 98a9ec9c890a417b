#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "main/remote/text_edit_controller.h"

class QWidget;

namespace pelmar {

class LiveChannel;
class RemoteListing;
class RemoteShareClient;

// Browsing another machine's share: the address typed, the client and what it last listed,
// the uploads in flight, and the dialogs of the file actions, over `window`.
class RemoteBrowser : public QObject {
  Q_OBJECT
 public:
  explicit RemoteBrowser(QWidget* window, QObject* parent = nullptr);
  ~RemoteBrowser() override;

  // The address box's content; it survives every rebuild.
  TextEditController& addressController() { return _address; }
  QString addressText() const { return _address.text(); }

  // Listings, live updates and change requests to the remote share.
  RemoteShareClient& client() { return *_client; }
  const RemoteShareClient& client() const { return *_client; }
  bool hasEntries() const;
  const QString& path() const;
  bool isLoading() const;
  const std::optional<QString>& error() const;
  const LiveChannel* channel() const;
  // The client's last listing, decoded and indexed; none before the first.
  std::shared_ptr<const RemoteListing> listing() const;
  // Bytes sent and in all of the uploads now in flight (0 of 0: none).
  qint64 uploadSent() const { return _uploadSent; }
  qint64 uploadTotal() const { return _uploadTotal; }

  // "Explorer": lists the share at the address typed; `done` runs once it is applied.
  void explore(std::function<void()> done = {});
  void openFolder(const QString& path);
  void preview(const QString& name, const QString& previewAddress);
  void download(const QString& downloadAddress);
  void askDelete(const QJsonObject& entry);
  void askRename(const QJsonObject& entry);
  void askCreateFolder();
  // The files picked go to the folder shown; `done` runs once the upload and the listing
  // after it have finished or failed.
  void upload(std::function<void()> done = {});

 signals:
  void changed();
  // A transient message for the bottom of the window.
  void message(const QString& text);

 private:
  friend struct RemoteBrowserProbe;

  QWidget* _window;
  TextEditController _address;
  std::unique_ptr<RemoteShareClient> _client;
  qint64 _uploadSent = 0;
  qint64 _uploadTotal = 0;
};

}  // namespace pelmar
