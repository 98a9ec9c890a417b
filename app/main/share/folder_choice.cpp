// The end of the first run and the choice of the shared folder.
#include "main/share/folder_choice.h"

#include <QDir>
#include <QPointer>

#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "server/local_server.h"

namespace pelmar {

namespace {
const QString kPickerMissing = QStringLiteral("Impossible d'ouvrir le sélecteur de dossier.");
}  // namespace

QString defaultSharedFolder() {
  QString user;
  if (qEnvironmentVariableIsSet("USERPROFILE")) {
    user = qEnvironmentVariable("USERPROFILE");
  } else if (qEnvironmentVariableIsSet("HOME")) {
    user = qEnvironmentVariable("HOME");
  }
#ifdef Q_OS_WIN
  const QChar separator = QLatin1Char('\\');
#else
  const QChar separator = QDir::separator();
#endif
  return user + separator + QStringLiteral("Documents");
}

void MainWindowState::_skipOnboarding() {
  Preferences::open(this, [this](Preferences& preferences) {
    preferences.setValue(prefs::kHasOpenedBefore, true, this, [this](bool) {
      const QString folder = defaultSharedFolder();
      setState([&] {
        _hasOpenedBefore = true;
        if (!_sharedPath) _sharedPath = folder;
      });
      _startServer();
    });
  });
}

void MainWindowState::_selectFolder() {
  FilePicker* picker = PlatformServices::instance().filePicker.get();
  if (!picker) {
    showMessage(kPickerMissing);
    return;
  }
  QPointer<MainWindowState> self(this);
  picker->pickFolder(window(), kFolderPickerTitle, [self](std::optional<QString> chosen) {
    if (!self || !chosen) return;
    const QString path = *chosen;
    Preferences::open(self, [self, path](Preferences& preferences) {
      // Written in call order: once the second is on disk, so is the first.
      preferences.setValue(prefs::kHasOpenedBefore, true);
      preferences.setValue(prefs::kLastSharedPath, path, self, [self, path](bool) {
        if (!self) return;
        self->setState([&] {
          self->_sharedPath = path;
          self->_hasOpenedBefore = true;
        });
        if (!self->_server || !self->_isServerRunning) {
          self->_startServer();
        } else {
          // Same port, same clients: they are told to reload, the window rebuilds.
          self->_server->updateSharedPath(path.toUtf8().toStdString());
        }
      });
    });
  });
}

}  // namespace pelmar
