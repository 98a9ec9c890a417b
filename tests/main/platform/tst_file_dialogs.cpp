// The system's file dialogs and the toolkit's own texts as a French user meets them.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

#include "main/platform/platform_services.h"
#include "main/startup/pelmar_app.h"
#include "support/picture_support.h"

using namespace pelmar;

namespace {

// What a menu entry or a button says, without its accelerator mark and shortcut.
QString plain(const QString& text) {
  // Keeps the text before the first tab, where a shortcut follows, and removes every '&':
  // "&Copier\tCtrl+C" gives "Copier".
  return text.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
}

// Looks only in the dialog's button box; returns null when no button says `text`, which the test
// reports as buttons not in French.
QPushButton* buttonNamed(QFileDialog* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
    if (plain(button->text()) == text) return button;
  return nullptr;
}

// The button's own colour, above its label.
QColor fillOf(QPushButton* button) {
  // The pixel sits at mid-width, 4 logical pixels from the top, scaled by the picture's ratio: 8
  // rows down at a ratio of 2.
  const QImage picture = button->grab().toImage();
  return picture.pixelColor(picture.width() / 2, 4 * int(picture.devicePixelRatio()));
}

}  // namespace

class FileDialogsTest : public QObject {
  Q_OBJECT

  QTemporaryDir _home;
  std::unique_ptr<PelmarApp> _app;

 private slots:
  void initTestCase() {
    QVERIFY(_home.isValid());
    // A temporary home folder, so the dialogs' start folder can be checked against a known place.
    qputenv("HOME", _home.path().toUtf8());
  }
  void init() {
    // A new, shown main window for every test; cleanup deletes it, and the dialogs with it.
    _app = std::make_unique<PelmarApp>();
    _app->resize(1280, 720);
    _app->show();
  }
  void cleanup() { _app.reset(); }

  void dialogsAreFrenchStartAtHomeAndConfirmAsTheMainAction_data() {
    QTest::addColumn<bool>("folders");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("folder picker") << true << QString::fromUtf8("Choisir");
    QTest::newRow("files to send") << false << QString::fromUtf8("Ouvrir");
  }

  void dialogsAreFrenchStartAtHomeAndConfirmAsTheMainAction() {
    QFETCH(bool, folders);
    QFETCH(QString, confirm);
    std::unique_ptr<FilePicker> picker = makeSystemFilePicker();
    // The outer optional says whether the callback ran; the inner one holds the picked folder, or
    // nothing when cancelled.
    std::optional<std::optional<QString>> folderAnswer;
    std::optional<QStringList> filesAnswer;
    if (folders)
      picker->pickFolder(_app.get(), "Titre", [&](std::optional<QString> a) { folderAnswer = a; });
    else
      picker->pickFiles(_app.get(), "Titre", [&](QStringList a) { filesAnswer = a; });
    QFileDialog* dialog = nullptr;
    // Retries until the dialog exists and is visible, since the picker may show it after
    // returning.
    QTRY_VERIFY((dialog = _app->findChild<QFileDialog*>()) && dialog->isVisible());

    // Both sides are made canonical, so links in the temporary path do not make equal folders
    // differ.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(_home.path()).canonicalPath());
    QPushButton* accept = buttonNamed(dialog, confirm);
    QPushButton* cancel = buttonNamed(dialog, QStringLiteral("Annuler"));
    QVERIFY2(accept && cancel, "the dialog's buttons are not in French");
    if (!folders) QCOMPARE(dialog->nameFilters(), QStringList{"Tous les fichiers (*)"});
    // The label's raw text is read, so the file-name label keeps its accelerator mark.
    QCOMPARE(dialog->findChild<QWidget*>("fileNameLabel")->property("text").toString(),
             folders ? QString::fromUtf8("Dossier :") : QString::fromUtf8("&Nom de fichier :"));

    // Confirming is the green main action; cancelling is the light secondary one.
    QCOMPARE(fillOf(accept), QColor(0x14, 0x58, 0x14));
    QCOMPARE(fillOf(cancel), QColor(0xf1, 0xf5, 0xf9));
    dialog->resize(800, 500);
    // The 800x500 pictures are saved for looking at the dialogs as a user sees them.
    QVERIFY(dialog->grab().save(
        picture_test::picturePath(folders ? "folder_dialog_800x500" : "files_dialog_800x500")));

    // Cancelling answers the folder picker with no folder and the file picker with an empty list.
    QTest::mouseClick(cancel, Qt::LeftButton);
    if (folders) {
      QTRY_VERIFY(folderAnswer.has_value());
      QCOMPARE(*folderAnswer, std::nullopt);
    } else {
      QTRY_VERIFY(filesAnswer.has_value());
      QCOMPARE(*filesAnswer, QStringList());
    }
  }

  void textMenusAreFrench() {
    // The field is a child of the main window, so its standard context menu uses the program's
    // translations.
    QLineEdit field(_app.get());
    field.setText("http://192.168.1.20:8080");
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << plain(action->text());
    QVERIFY2(texts.contains("Copier"), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(QString::fromUtf8("Tout sélectionner")), qPrintable(texts.join('|')));
  }
};

QTEST_MAIN(FileDialogsTest)
#include "tst_file_dialogs.moc"
