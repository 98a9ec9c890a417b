/*
 * Ties window actions to the remote share: reads, navigation and entry changes go to a
 * RemoteShareClient, which takes its address from _address on each call, and dialogs ask the user
 * before a change is sent. Uploads add their progress to totals shared by all uploads in flight,
 * so changed() shows one combined figure.
 */
#include "main/remote/remote_browser.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

#include "main/platform/platform_services.h"
#include "main/remote/remote_dialogs.h"
#include "main/remote/remote_share_client.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {
constexpr qint64 kProgressMs = 50;
}  // namespace

RemoteBrowser::RemoteBrowser(QWidget* window, QObject* parent)
    : QObject(parent),
      _window(window),
      _client(std::make_unique<RemoteShareClient>([this] { return _address.text(); })) {
  // The client's signals are relayed unchanged, so the window listens to this object only.
  connect(_client.get(), &RemoteShareClient::changed, this, &RemoteBrowser::changed);
  connect(_client.get(), &RemoteShareClient::message, this, &RemoteBrowser::message);
}

RemoteBrowser::~RemoteBrowser() = default;

bool RemoteBrowser::hasEntries() const {
  return _client->hasEntries();
}

const QString& RemoteBrowser::path() const {
  return _client->path();
}

bool RemoteBrowser::isLoading() const {
  return _client->isLoading();
}

const std::optional<QString>& RemoteBrowser::error() const {
  return _client->error();
}

const LiveChannel* RemoteBrowser::channel() const {
  return _client->channel();
}

std::shared_ptr<const RemoteListing> RemoteBrowser::listing() const {
  return _client->listing();
}

void RemoteBrowser::explore(std::function<void()> done) {
  _client->_fetchRemoteShare(std::move(done));
}

void RemoteBrowser::openFolder(const QString& path) {
  _client->openFolder(path);
}

void RemoteBrowser::preview(const QString& name, const QString& previewAddress) {
  showPreview(_window, name, previewAddress);
}

void RemoteBrowser::download(const QString& downloadAddress) {
  // The browser saves it; whether the system could open the address is not followed.
  if (UrlLauncher* launcher = PlatformServices::instance().urlLauncher.get()) {
    // With no launcher registered the download does nothing.
    launcher->launch(QUrl(downloadAddress));
  }
}

void RemoteBrowser::askDelete(const QJsonObject& entry) {
  // The entry is deleted only when the user confirms.
  showConfirmDialog(_window, texts::kDeleteTitle, RemoteShareClient::deleteQuestion(entry),
                    texts::kDelete, [this, entry] { _client->deleteEntry(entry); });
}

void RemoteBrowser::askRename(const QJsonObject& entry) {
  const QString name = entry.value(QLatin1String("name")).toString();
  showNameDialog(
      _window,
      {.title = texts::kRename,
       .text = name,
       .hint = texts::kRenameHint,
       .confirmText = texts::kSave,
       .acceptable =
           [name](const QString& text) {
             const QString trimmed = text.trimmed();
             // Example: renaming "a.txt" to " a.txt " is refused, being the same name once
             // trimmed.
             return !trimmed.isEmpty() && trimmed != name;
           },
       .confirmed = [this, entry](const QString& text) { _client->renameEntry(entry, text); }});
}

void RemoteBrowser::askCreateFolder() {
  showNameDialog(_window,
                 {.title = texts::kNewFolder,
                  .text = QString(),
                  .hint = texts::kNewFolderHint,
                  .confirmText = texts::kCreate,
                  .acceptable = [](const QString& text) { return !text.trimmed().isEmpty(); },
                  .confirmed = [this](const QString& text) { _client->createFolder(text); }});
}

void RemoteBrowser::upload(std::function<void()> done) {
  FilePicker* picker = PlatformServices::instance().filePicker.get();
  // With no picker, done still runs so the caller is not left waiting.
  if (!picker) {
    if (done) {
      done();
    }
    return;
  }
  // The dialog answers later; the guard tells whether this object still exists then.
  QPointer<RemoteBrowser> self(this);
  picker->pickFiles(_window, QString(), [self, done = std::move(done)](const QStringList& files) {
    // A cancelled pick gives an empty list and ends at once.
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
    self->_client->uploadFiles(
        files,
        [self, share](qint64 sent, qint64 total) {
          // Progress comes for every few kilobytes sent: shown at most every 50 ms.
          const bool recently = share->shown.isValid() && share->shown.elapsed() < kProgressMs;
          if (!self || (recently && sent < total)) {
            return;
          }
          share->shown.start();
          // Only the change since this upload's last report is added, so concurrent uploads add
          // up: 10 of 100 and 30 of 200 show 40 of 300.
          self->_uploadSent += sent - share->sent;
          self->_uploadTotal += total - share->total;
          share->sent = sent;
          share->total = total;
          emit self->changed();
        },
        [self, share, done] {
          if (self) {
            // The finished upload's last counted figures are taken back, leaving only the others
            // in the totals.
            self->_uploadSent -= share->sent;
            self->_uploadTotal -= share->total;
            share->sent = share->total = 0;
            emit self->changed();
          }
          // done runs even when the browser is gone.
          if (done) {
            done();
          }
        });
  });
}

}  // namespace pelmar
