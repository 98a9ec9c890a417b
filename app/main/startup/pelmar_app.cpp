#include "main/startup/pelmar_app.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

#include "main/style/theme.h"
#include "main/window/main_window.h"

namespace pelmar {

namespace {

// The toolkit's own texts (file dialogs, context menus) in French like the rest of the
// window: from the toolkit's translations, or from those shipped beside the program.
void installToolkitTranslations() {
  static QTranslator* translator = [] {
    auto* loaded = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qtbase_fr");
    const QStringList folders{
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    for (const QString& folder : folders) {
      if (loaded->load(name, folder)) break;
    }
    return loaded;
  }();
  QCoreApplication::removeTranslator(translator);
  if (!translator->isEmpty()) QCoreApplication::installTranslator(translator);
}

}  // namespace

PelmarApp::PelmarApp(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pelmarApp"));
  setWindowTitle(QString::fromLatin1(kTitle));
  QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  installToolkitTranslations();
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    theme::apply(*application);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _home = new MainWindow(this);
  layout->addWidget(_home);
}

}  // namespace pelmar
