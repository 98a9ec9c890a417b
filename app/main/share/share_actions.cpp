// The two actions offered beside the share settings: the folder in the file manager, and the
// share-link web site in the browser.
#include "main/share/share_actions.h"

#include <QFileInfo>

#include "main/platform/platform_services.h"
#include "main/window/main_window_state.h"

#ifndef PELMAR_SHARE_LINK_SITE
#error "PELMAR_SHARE_LINK_SITE names the share-link web site; the build sets it"
#endif

namespace pelmar {

namespace {
const QString kLinkCopied = QStringLiteral("Lien copié !");
}  // namespace

QUrl shareLinkSite() {
  return QUrl(QStringLiteral(PELMAR_SHARE_LINK_SITE), QUrl::StrictMode);
}

FileManagerCommand fileManagerCommand(const QString& folder) {
#if defined(Q_OS_WIN)
  return {QStringLiteral("explorer.exe"), {folder}};
#else
  // As a file address, the folder cannot be read as one of the opener's options.
  const QString address =
      QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()).toString(QUrl::FullyEncoded);
#if defined(Q_OS_MACOS)
  return {QStringLiteral("open"), {address}};
#else
  return {QStringLiteral("xdg-open"), {address}};
#endif
#endif
}

void MainWindowState::_openNativeFileManager() {
  if (!_sharedPath) {
    return;
  }
  ProcessStarter* starter = PlatformServices::instance().processStarter.get();
  if (!starter) {
    return;
  }
  // Not followed: the file manager lives on its own.
  const FileManagerCommand command = fileManagerCommand(*_sharedPath);
  starter->startDetached(command.program, command.arguments);
}

void MainWindowState::copyServerUrl() {
  // Not waited for, and said in any case.
  if (Clipboard* clipboard = PlatformServices::instance().clipboard.get()) {
    clipboard->setText(_serverUrl());
  }
  showMessage(kLinkCopied);
}

void MainWindowState::_openExternalShareLink() {
  // The launcher can open the site when it is there and the address is a proper web address.
  UrlLauncher* launcher = PlatformServices::instance().urlLauncher.get();
  const QUrl site = shareLinkSite();
  if (!launcher || !site.isValid() || site.scheme() != QLatin1String("https")) {
    return;
  }
  launcher->launch(site);
}

}  // namespace pelmar
