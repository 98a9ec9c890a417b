#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace pelmar {

// The public share-link web site, opened on its root page. Set at build time.
QUrl shareLinkSite();
// Opens it in the browser, when the launcher is there and the address is a proper web address.
void openShareLinkSite();

// The program that shows `folder` in the system's file manager, and its arguments: explorer on
// Windows, the desktop's default opener elsewhere. The folder is one argument, never a command
// line.
struct FileManagerCommand {
  QString program;
  QStringList arguments;
};
FileManagerCommand fileManagerCommand(const QString& folder);

}  // namespace pelmar
