/*
 * Keeps the announced update and the progress of its install for the UI. announce and dismiss
 * replace the announcement. install reads the announcement's download address and passes it to
 * downloadAndInstall. That creates one InstallerUpdate and mirrors its progress and failure into
 * _progress, _isDownloading and the changed signal. Success is never reported, because the started
 * installer ends the process.
 */
#include "main/update/update_controller.h"

#include <QDir>

#include "main/platform/platform_services.h"
#include "main/style/palette.h"
#include "main/update/installer_update.h"
#include "main/window/message_bar.h"
#include "main/window/texts.h"

namespace pelmar {

UpdateController::UpdateController(QObject* parent) : QObject(parent) {}

bool UpdateController::isOffered() const {
  // Offered only with an announcement whose version ApiService judges newer. A dismissed
  // announcement is never offered.
  return _announcement && ApiService::needsUpdate(_announcement->version);
}

void UpdateController::announce(std::optional<TransfertConfig> announcement) {
  _announcement = std::move(announcement);
  emit changed();
}

void UpdateController::dismiss() {
  _announcement.reset();
  emit changed();
}

void UpdateController::install() {
  // Without an announcement, or with one that has no download address, the press does nothing and
  // shows no message.
  const QString address =
      _announcement ? _announcement->downloadUrl.value_or(QString()) : QString();
  if (!address.isEmpty()) {
    downloadAndInstall(address);
  }
}

void UpdateController::downloadAndInstall(const QString& address) {
  // _installerUpdate is a QPointer, so it reads null once the object has been deleted. Clearing it
  // on failure lets the next press start again.
  if (_installerUpdate) {
    return;
  }
  _isDownloading = true;
  _progress = 0;
  emit changed();
  UserFolders* folders = PlatformServices::instance().userFolders.get();
  const QString temporary = folders ? folders->temporaryFolder() : QDir::tempPath();
  _installerUpdate =
      new InstallerUpdate(address, temporary,
                          {.progress =
                               [this](double share) {
                                 _progress = share;
                                 emit changed();
                               },
                           .failed =
                               [this](InstallerUpdate::Failure) {
                                 // The partial file stays; the next press starts over and replaces
                                 // it.
                                 if (InstallerUpdate* over = _installerUpdate) {
                                   _installerUpdate = nullptr;
                                   over->deleteLater();
                                 }
                                 // _progress is left as it was, so the last share stays until
                                 // downloadAndInstall resets it to 0.
                                 _isDownloading = false;
                                 emit changed();
                                 emit message(texts::kUpdateFailed, MessageBar::kDefault,
                                              QColor::fromRgba(colors::kRed));
                               }},
                          this);
  _installerUpdate->start();
}

}  // namespace pelmar
