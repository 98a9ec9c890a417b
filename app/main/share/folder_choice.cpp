/*
 * Builds the default shared folder path from the user's home variable plus "Documents". With
 * neither variable set, the result is just a separator followed by "Documents".
 */
#include "main/share/folder_choice.h"

#include <QDir>

namespace pelmar {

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

}  // namespace pelmar
