#include "main/share/share_actions.h"

#include <QFileInfo>

#include "main/platform/platform_services.h"

#ifndef PELMAR_SHARE_LINK_SITE
#error "PELMAR_SHARE_LINK_SITE names the share-link web site; the build sets it"
#endif

namespace pelmar {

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

void openShareLinkSite() {
  // The launcher can open the site when it is there and the address is a proper web address.
  UrlLauncher* launcher = PlatformServices::instance().urlLauncher.get();
  const QUrl site = shareLinkSite();
  if (!launcher || !site.isValid() || site.scheme() != QLatin1String("https")) {
    return;
  }
  launcher->launch(site);
}

}  // namespace pelmar
