// The window's state record forwards the remote share browser to its client, and opens the
// dialogs of the remote file actions.
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include "main/platform/platform_services.h"
#include "main/remote/remote_dialogs.h"
#include "main/remote/remote_share_client.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"

namespace pelmar {

namespace {
const QString kDeleteTitle = QStringLiteral("Confirmer la suppression");
const QString kDelete = QStringLiteral("Supprimer");
const QString kRenameTitle = QStringLiteral("Renommer");
const QString kRenameHint = QStringLiteral("Nouveau nom");
const QString kSave = QStringLiteral("Enregistrer");
const QString kNewFolderTitle = QStringLiteral("Nouveau dossier");
const QString kNewFolderHint = QStringLiteral("Nom du dossier");
const QString kCreate = QStringLiteral("Créer");
constexpr qint64 kProgressMs = 50;
}  // namespace

RemoteShareClient& MainWindowState::remoteClient() {
  if (!_remoteClient) {
    _remoteClient = std::make_unique<RemoteShareClient>(RemoteShareClient::Fields{
        &_remoteEntries, &_remotePath, &_remoteLoading, &_remoteError, &_remoteSocket,
        [this] { return _remoteAddressController->text(); },
        [this](const std::function<void()>& change) { setState(change); },
        [this](const QString& text) { showMessage(text); }});
  }
  return *_remoteClient;
}

std::shared_ptr<const RemoteListing> MainWindowState::remoteListing() const {
  return _remoteClient ? _remoteClient->listing() : nullptr;
}

QString MainWindowState::_cleanBaseUrl(const QString& text) {
  return RemoteShareClient::_cleanBaseUrl(text);
}

void MainWindowState::_fetchRemoteShare(std::function<void()> done) {
  remoteClient()._fetchRemoteShare(std::move(done));
}

void MainWindowState::_connectRemoteWebSocket(const QString& baseAddress) {
  remoteClient()._connectRemoteWebSocket(baseAddress);
}

void MainWindowState::_previewImage(const QString& name, const QString& previewAddress) {
  showPreview(_window, name, previewAddress);
}

void MainWindowState::_downloadRemoteFile(const QString& downloadAddress) {
  // The browser saves it; whether the system could open the address is not followed.
  if (UrlLauncher* launcher = PlatformServices::instance().urlLauncher.get()) {
    launcher->launch(QUrl(downloadAddress));
  }
}

void MainWindowState::_showDeleteDialog(const QJsonObject& entry) {
  showConfirmDialog(_window, kDeleteTitle, RemoteShareClient::deleteQuestion(entry), kDelete,
                    [this, entry] { remoteClient().deleteEntry(entry); });
}

void MainWindowState::_showRenameDialog(const QJsonObject& entry) {
  const QString name = entry.value(QLatin1String("name")).toString();
  showNameDialog(_window, {.title = kRenameTitle,
                           .text = name,
                           .hint = kRenameHint,
                           .confirmText = kSave,
                           .acceptable =
                               [name](const QString& text) {
                                 const QString trimmed = text.trimmed();
                                 return !trimmed.isEmpty() && trimmed != name;
                               },
                           .confirmed =
                               [this, entry](const QString& text) {
                                 remoteClient().renameEntry(entry, text);
                               }});
}

void MainWindowState::_showCreateFolderDialog() {
  showNameDialog(_window,
                 {.title = kNewFolderTitle,
                  .text = QString(),
                  .hint = kNewFolderHint,
                  .confirmText = kCreate,
                  .acceptable = [](const QString& text) { return !text.trimmed().isEmpty(); },
                  .confirmed = [this](const QString& text) { remoteClient().createFolder(text); }});
}

void MainWindowState::_uploadRemoteFiles(std::function<void()> done) {
  FilePicker* picker = PlatformServices::instance().filePicker.get();
  if (!picker) {
    if (done) {
      done();
    }
    return;
  }
  QPointer<MainWindowState> self(this);
  picker->pickFiles(_window, QString(), [self, done = std::move(done)](const QStringList& files) {
    if (!self || files.isEmpty()) {
      if (done) {
        done();
      }
      return;
    }
    // This upload's share of the progress shown, taken back when it ends.
    struct Share {
      qint64 sent = 0;
      qint64 total = 0;
      QElapsedTimer shown;
    };
    auto share = std::make_shared<Share>();
    self->remoteClient().uploadFiles(
        files,
        [self, share](qint64 sent, qint64 total) {
          // Progress comes for every few kilobytes sent: shown at most every 50 ms.
          const bool recently = share->shown.isValid() && share->shown.elapsed() < kProgressMs;
          if (!self || (recently && sent < total)) {
            return;
          }
          share->shown.start();
          self->setState([&] {
            self->_remoteUploadSent += sent - share->sent;
            self->_remoteUploadTotal += total - share->total;
            share->sent = sent;
            share->total = total;
          });
        },
        [self, share, done] {
          if (self) {
            self->setState([&] {
              self->_remoteUploadSent -= share->sent;
              self->_remoteUploadTotal -= share->total;
              share->sent = share->total = 0;
            });
          }
          if (done) {
            done();
          }
        });
  });
}

}  // namespace pelmar
