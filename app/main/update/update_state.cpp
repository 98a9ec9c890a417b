// The installer download that the update screen starts.
#include <QDir>

#include "main/platform/platform_services.h"
#include "main/style/palette.h"
#include "main/update/installer_update.h"
#include "main/window/main_window_state.h"

namespace pelmar {

namespace {
const QString kUpdateFailed = QStringLiteral("Échec du téléchargement de la mise à jour.");
}  // namespace

void MainWindowState::_downloadAndInstall(const QString& address) {
  if (_installerUpdate) {
    return;  // one download at a time
  }
  setState([this] {
    _isDownloadingUpdate = true;
    _downloadProgress = 0;
  });
  UserFolders* folders = PlatformServices::instance().userFolders.get();
  const QString temporary = folders ? folders->temporaryFolder() : QDir::tempPath();
  _installerUpdate = new InstallerUpdate(
      address, temporary,
      {.progress = [this](double share) { setState([&] { _downloadProgress = share; }); },
       .failed =
           [this](InstallerUpdate::Failure) {
             // The partial file stays; the next press starts over and replaces it.
             if (InstallerUpdate* over = _installerUpdate) {
               _installerUpdate = nullptr;
               over->deleteLater();
             }
             setState([this] { _isDownloadingUpdate = false; });
             showMessage(kUpdateFailed, MessageBar::kDefault, QColor::fromRgba(colors::kRed));
           }},
      this);
  _installerUpdate->start();
}

}  // namespace pelmar
