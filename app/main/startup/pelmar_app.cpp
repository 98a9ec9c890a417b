#include "main/startup/pelmar_app.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "main/style/theme.h"
#include "main/window/main_window.h"

namespace pelmar {

PelmarApp::PelmarApp(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pelmarApp"));
  setWindowTitle(QString::fromLatin1(kTitle));
  QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
  // The toolkit's own texts (context menus, standard dialogs) stay in US English; the
  // application's texts are French.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    theme::apply(*application);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _home = new MainWindow(this);
  layout->addWidget(_home);
}

}  // namespace pelmar
