// The window's screens as a user meets them: first run, folder choice, share settings, and the
// two layouts with their navigation.
#include <QAbstractButton>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWebSocket>
#include <cmath>

#include "main/share/folder_choice.h"
#include "main/share/share_actions.h"
#include "main/startup/assets.h"
#include "main/style/logo.h"
#include "main/style/palette.h"
#include "main/widgets/elided_text.h"
#include "main/widgets/icon_view.h"
#include "main/widgets/nav_item.h"
#include "main/widgets/qr_code_view.h"
#include "main/window/message_bar.h"
#include "server/local_server.h"
#include "support/window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

// The messages the bar shows after a restart, a stop and a copy. Tests compare the bar's text to
// these strings exactly, so any change to the wording in the window must be matched here.
const QString kRestarted = QStringLiteral("Partage local relancé.");
const QString kStopped = QStringLiteral("Partage local arrêté.");
const QString kCopied = QStringLiteral("Lien copié !");
// The platform's own separator. It builds the expected Documents path, so the skip rows give the
// same result whichever separator the system uses.
const QChar kSeparator = QDir::separator();

// The sidebar's five entry labels, in kEntryNames order. layoutFollowsTheWidth pairs each label
// with the entry at the same index.
const QStringList kSidebarLabels{"Paramètre du partage", "Accéder au dossier partagé",
                                 "Modifier le dossier partagé", "Voir un partage",
                                 "Créer un lien de partage"};
// The shorter labels the same five entries carry in the bottom bar, also index-matched to
// kEntryNames.
const QStringList kBottomLabels{"Paramètres", "Dossier", "Modifier", "Réseau", "Lien web"};
// The object names of the five navigation entries. navItems looks them up in this order, so index
// i here, in kSidebarLabels and in kBottomLabels always means the same entry.
const QStringList kEntryNames{"navSettings", "navOpenFolder", "navChangeFolder", "navRemote",
                              "navShareLink"};

// Lists the names the server on `port` serves at its root, waiting up to kWait. It only fixes the
// timeout argument for these tests.
QStringList sharedNames(int port) {
  return pelmar::testing::sharedNames(port, kWait);
}

// Reads the QR code in a saved picture with the barcode reader found on PATH and returns its
// payload. A missing reader, or a run longer than 60 s, returns a bracketed marker instead, so the
// caller's comparison fails with a readable value rather than hanging or crashing.
QString decodeQrCode(const QString& picture) {
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbar.isEmpty()) return QStringLiteral("<zbarimg is not installed>");
  QProcess process;
  // --raw prints the payload with no type prefix and -q drops the summary line. After trimming,
  // the output is exactly the encoded text.
  process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
  if (!process.waitForFinished(60000)) return QStringLiteral("<zbarimg did not finish>");
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Returns the five entries in kEntryNames order. An entry that is not found leaves a null in its
// slot, which layoutFollowsTheWidth reports by name.
QList<NavItem*> navItems(const MainWindowState& state) {
  QList<NavItem*> items;
  for (const QString& name : kEntryNames) items << find<NavItem>(state, name);
  return items;
}

// Whether `inner` lies wholly inside `outer`'s visible area.
bool whollyInside(const QWidget* inner, const QWidget* outer) {
  // Both rectangles are mapped into the top-level window's coordinates, so widgets with different
  // parents can be compared. Example: a button at (900,300) sized 80x32 ends at (980,332) and lies
  // inside a card at (300,100) sized 700x400, which ends at (1000,500).
  const QRect box(inner->mapTo(outer->window(), QPoint(0, 0)), inner->size());
  const QRect area(outer->mapTo(outer->window(), QPoint(0, 0)), outer->size());
  return area.contains(box);
}

}  // namespace

// Drives the main window through what a user sees, using the doubles set up by WindowTest: a
// folder picker, a clipboard, a URL launcher and a process starter. A test sets the doubles'
// answers, opens a window in a chosen state, acts on named widgets and checks the recorded calls,
// the saved preferences and the running share.
class ScreensTest : public WindowTest {
  Q_OBJECT

 private slots:
  // ---- the first run

  void welcomeScreenShowsItsTextsAndCorner() {
    // With nothing remembered in the preferences, open() behaves like a first launch and lands on
    // the welcome screen.
    MainWindowState& state = open();
    QCOMPARE(screenOf(state), QString("welcomeScreen"));
    QCOMPARE(find<QLabel>(state, "welcomeTitle")->text(),
             QString::fromUtf8("Merci d'avoir installer la version Bêta !"));
    QCOMPARE(find<QLabel>(state, "welcomeText")->text(),
             QString::fromUtf8("J'attent vos retour avec impatience. Pour démarrer le partage "
                               "local, veuillez d\xE2\x80\x99"
                               "abord choisir le dossier à "
                               "synchroniser."));
    auto* choose = find<QPushButton>(state, "chooseFolderButton");
    QCOMPARE(choose->text(), QString("Choisir un dossier"));
    // The button's height is fixed at 48, and it must not grow with the window.
    QCOMPARE(choose->height(), 48);
    QCOMPARE(choose->cursor().shape(), Qt::PointingHandCursor);

    auto* skip = find<QAbstractButton>(state, "skipLink");
    QCOMPARE(skip->text(), QString::fromUtf8("passer cette étape"));
    QCOMPARE(skip->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(skip->font().underline());
    QVERIFY(skip->isVisible());
    // 32 from the right edge, 24 from the bottom, whatever the window's size.
    for (QSize size : {QSize(1280, 720), QSize(400, 800)}) {
      _app->resize(size);
      // The resize is applied asynchronously. The screen's size is polled until it matches, and
      // only then is the link's geometry read.
      QTRY_COMPARE_WITH_TIMEOUT(state.window()->screen()->size(), size, kWait);
      const QRect link = skip->geometry();
      // Right margin = screen width minus the link's right edge. At 1280 wide, a link at x=1140
      // with width 108 leaves 1280-1248 = 32.
      QCOMPARE(state.window()->screen()->width() - (link.x() + link.width()), 32);
      QCOMPARE(state.window()->screen()->height() - (link.y() + link.height()), 24);
    }
  }

  void welcomeLogoFallsBackToTheGreenSquare() {
    // The packaged logo is not green in its centre; the fallback is the theme green there.
    const QString asset = logoAssetPath();
    QVERIFY2(QFile::exists(asset), qPrintable(asset));
    // The same builder is called at 76 logical pixels and ratio 1, once with the packaged asset
    // and once with a path that does not exist. The second call yields the fallback.
    const QImage logo = welcomeLogo(asset, 76, 1).toImage();
    const QImage fallback = welcomeLogo(_dir->filePath("missing.png"), 76, 1).toImage();
    // At (6, 38), halfway down the 76-pixel image, the fallback must be painted exactly in theme
    // green.
    QCOMPARE(fallback.pixelColor(6, 38), QColor::fromRgba(colors::kThemeGreen));
    QVERIFY(logo != fallback);

    MainWindowState& state = open();
    const QImage shown = find<QLabel>(state, "welcomeLogo")->pixmap().toImage();
    // The label's pixmap is built at the screen's device pixel ratio. Its pixel size is therefore
    // the ratio-1 logo's size times that ratio: at ratio 2, 76x76 becomes 152x152.
    QCOMPARE(shown.size(), logo.size() * qApp->devicePixelRatio());
  }

  // An invalid QVariant means the variable or preference is left unset. USERPROFILE wins over
  // HOME. With neither set, the path is just the separator plus Documents. A path remembered
  // before the skip is kept instead of Documents.
  void skipSharesTheDocumentsFolder_data() {
    QTest::addColumn<QVariant>("profile");
    QTest::addColumn<QVariant>("home");
    QTest::addColumn<QVariant>("remembered");  // a folder already set before the skip
    QTest::addColumn<QString>("expected");
    const QString documents = kSeparator + QStringLiteral("Documents");
    QTest::newRow("USERPROFILE first") << QVariant("/users/ana") << QVariant("/home/ana")
                                       << QVariant() << "/users/ana" + documents;
    QTest::newRow("HOME without USERPROFILE")
        << QVariant() << QVariant("/home/ana") << QVariant() << "/home/ana" + documents;
    QTest::newRow("neither: relative to nothing")
        << QVariant() << QVariant() << QVariant() << documents;
    QTest::newRow("a folder already set stays")
        << QVariant("/users/ana") << QVariant() << QVariant("/srv/photos") << "/srv/photos";
  }

  void skipSharesTheDocumentsFolder() {
    QFETCH(QVariant, profile);
    QFETCH(QVariant, home);
    QFETCH(QVariant, remembered);
    QFETCH(QString, expected);
    // The environment is set or cleared before open(), so the skip sees these values when it works
    // out the Documents path.
    if (profile.isValid())
      qputenv("USERPROFILE", profile.toString().toUtf8());
    else
      qunsetenv("USERPROFILE");
    if (home.isValid())
      qputenv("HOME", home.toString().toUtf8());
    else
      qunsetenv("HOME");
    // The remembered path is written to the preferences before the window opens. The last row
    // expects the skip to keep it.
    if (remembered.isValid()) remember({{prefs::kLastSharedPath, remembered}});

    MainWindowState& state = open();
    QCOMPARE(screenOf(state), QString("welcomeScreen"));
    // The spy is attached before the click, so any message the skip causes is counted. None is
    // allowed, even when the folder is missing.
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    click(find(state, "skipLink"));

    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
    QCOMPARE(state.share().sharedPath(), std::optional<QString>(expected));
    // Sharing starts on it, even when the folder does not exist.
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning() && state.share().serverPort() > 0,
                             kWait);
    QCOMPARE(messages.count(), 0);
    // store() reads back what was persisted. Both the opened-before flag and the shared path must
    // have been saved by the skip.
    QSettings saved = store();
    QCOMPARE(saved.value(prefs::kHasOpenedBefore).toBool(), true);
    // Remembered, so that the next start shares it again.
    QCOMPARE(saved.value(prefs::kLastSharedPath).toString(), expected);
  }

  void choosingAFolderStartsSharingOnTheRememberedPort() {
    const QString folder = makeFolder("chosen", "photo.jpg");
    // A free port is obtained by letting the system pick one for a listener that is then closed.
    // That port is remembered, so the share must come up on it rather than on another.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::AnyIPv4));
    const int remembered = probe.serverPort();
    probe.close();
    remember({{prefs::kLastUsedPort, remembered}});
    // The picker double answers this folder the next time it is asked.
    _doubles->picker->answer = folder;

    MainWindowState& state = open();
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    click(find(state, "chooseFolderButton"));
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
    // The picker must have been asked exactly once, with this title and with the main window as
    // its parent. The double records both.
    QCOMPARE(_doubles->picker->titles,
             QStringList{QString::fromUtf8("Sélectionner le dossier à partager")});
    QCOMPARE(_doubles->picker->parents.value(0).data(), static_cast<QWidget*>(state.window()));
    QCOMPARE(state.share().sharedPath(), std::optional<QString>(folder));
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    QCOMPARE(state.share().serverPort(), remembered);
    // The served root holds only the chosen folder's file, which proves the server shares the
    // picked folder.
    QCOMPARE(sharedNames(state.share().serverPort()), QStringList{"photo.jpg"});
    QCOMPARE(messages.count(), 0);
    QSettings saved = store();
    QCOMPARE(saved.value(prefs::kHasOpenedBefore).toBool(), true);
    QCOMPARE(saved.value(prefs::kLastSharedPath).toString(), folder);
  }

  void choosingAFolderWhileSharingKeepsPortAndClients() {
    const QString first = makeFolder("first", "one.txt");
    const QString second = makeFolder("second", "two.txt");
    MainWindowState& state = openSharing(first);
    const int port = state.share().serverPort();
    const QString url = state._serverUrl();
    // The server object is kept so the test can check that the folder change reuses it rather than
    // creating a new one.
    const std::shared_ptr<LocalServer> server = state.share().server();

    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    // A WebSocket client on /ws stands in for a connected phone. It must stay connected and be
    // told to refresh.
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, kWait);
    // Waiting for the server's client count ensures the client is registered before the folder
    // changes.
    QTRY_COMPARE_WITH_TIMEOUT(int(server->clientCount()), 1, kWait);

    QTest::qWait(2500);  // the start's own message has gone
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    _doubles->picker->answer = second;
    click(find(state, "navChangeFolder"));

    // The folder swap sends exactly one text message, "refresh", to connected clients.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, kWait);
    QCOMPARE(received.at(0).at(0).toString(), QString("refresh"));
    // Same server object, same port, same address: the new folder is served by the running server
    // without a restart.
    QCOMPARE(state.share().server(), server);
    QCOMPARE(state.share().serverPort(), port);
    QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>(state, "shareAddress")->text(), url, kWait);
    QCOMPARE(sharedNames(port), QStringList{"two.txt"});
    QTRY_COMPARE_WITH_TIMEOUT(find<ElidedText>(state, "sharedPath")->text(), second, kWait);
    QCOMPARE(store().value(prefs::kLastSharedPath).toString(), second);
    QCOMPARE(messages.count(), 0);
  }

  void cancellingThePickerChangesNothing() {
    MainWindowState& state = open();
    // With no answer set, the picker double reports a cancelled dialog.
    _doubles->picker->answer.reset();
    click(find(state, "chooseFolderButton"));
    // The picker call is asynchronous, so the test waits for it to be recorded. It then gives the
    // window 300 ms to react before checking that nothing moved.
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->picker->titles.size(), 1, kWait);
    QTest::qWait(300);
    QCOMPARE(screenOf(state), QString("welcomeScreen"));
    QCOMPARE(state.hasOpenedBefore(), false);
    QVERIFY(!state.share().sharedPath());
    QVERIFY(!state.share().server());
    // The opened-before flag is not even written, so a cancelled first choice brings the welcome
    // screen back on the next launch.
    QVERIFY(!store().contains(prefs::kHasOpenedBefore));
  }

  void aMissingPickerIsToldAndChangesNothing() {
    MainWindowState& state = open();
    // Removing the picker from PlatformServices, and dropping the test's pointer to it, models a
    // platform without one. The error is checked right after the click, with no wait, so it must
    // appear synchronously.
    PlatformServices::instance().filePicker.reset();
    _doubles->picker = nullptr;
    click(find(state, "chooseFolderButton"));
    QCOMPARE(state.window()->messageBar()->text(),
             QString::fromUtf8("Impossible d'ouvrir le sélecteur de dossier."));
    QTest::qWait(200);
    QCOMPARE(screenOf(state), QString("welcomeScreen"));
    QVERIFY(!state.share().sharedPath());
  }

  void welcomeScreenIsGoneForGood_data() {
    QTest::addColumn<bool>("choose");
    // One row leaves the welcome screen by skipping and one by choosing, and they must share
    // different folders.
    QTest::newRow("after a skip") << false;
    QTest::newRow("after a chosen folder") << true;
  }

  void welcomeScreenIsGoneForGood() {
    QFETCH(bool, choose);
    const QString chosen = makeFolder("chosen", "a.txt");
    // With USERPROFILE unset and HOME set to the test directory, skipping shares <dir>/Documents.
    // It is created here with b.txt, so the two rows list different names.
    qunsetenv("USERPROFILE");
    qputenv("HOME", _dir->path().toUtf8());
    const QString documents = makeFolder("Documents", "b.txt");
    const QString folder = choose ? chosen : documents;
    // The picker answer is set in both rows but is used only when choose is true.
    _doubles->picker->answer = chosen;
    MainWindowState& first = open();
    click(find(first, choose ? "chooseFolderButton" : "skipLink"));
    QTRY_VERIFY_WITH_TIMEOUT(first.share().isServerRunning(), kWait);
    // The port of the first launch, which the next launch must reuse.
    const int port = first.share().serverPort();

    // The next launch opens on the main layout, paused, with the same folder; restarting
    // shares it again on the same port.
    _app.reset();
    Preferences::resetForTesting();
    MainWindowState& next = open();
    QCOMPARE(screenOf(next), QString("desktopLayout"));
    QCOMPARE(next.share().sharedPath(), std::optional<QString>(folder));
    QCOMPARE(find<ElidedText>(next, "sharedPath")->text(), folder);
    // The next launch starts paused. Only the restart button brings the server back, and it must
    // reuse the saved port.
    click(find(next, "restartButton"));
    QTRY_VERIFY_WITH_TIMEOUT(next.share().isServerRunning(), kWait);
    QCOMPARE(next.share().serverPort(), port);
    QCOMPARE(sharedNames(port), QStringList{choose ? "a.txt" : "b.txt"});
  }

  // ---- the share settings view

  void qrCodeDecodesToTheShareAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("home network") << "192.168.1.20";
    QTest::newRow("no network address found") << "127.0.0.1";
  }

  void qrCodeDecodesToTheShareAddress() {
    QFETCH(QString, address);
    // fixedInterfaces makes the network lister report this address. For the loopback row the
    // lister is then replaced with one that finds nothing, so the URL falls back to 127.0.0.1.
    fixedInterfaces(address);
    if (address == "127.0.0.1") interfaceLister() = [] { return InterfaceAddresses{}; };
    MainWindowState& state = openSharing(makeFolder("shared", "a.txt"));
    const QString url = QStringLiteral("http://%1:%2").arg(address).arg(state.share().serverPort());
    QCOMPARE(state._serverUrl(), url);

    auto* code = find<QrCodeView>(state, "qrCode");
    QCOMPARE(code->text(), url);
    QCOMPARE(code->size(), QSize(190, 190));
    QCOMPARE(code->accessibleName(), QString("qr code"));
    auto* shown = find<QLabel>(state, "shareAddress");
    QCOMPARE(shown->text(), url);
    QVERIFY(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(shown->contextMenuPolicy(), Qt::DefaultContextMenu);
    QCOMPARE(find<QLabel>(state, "shareTitle")->text(),
             QString::fromUtf8("Scannez pour accéder au dossier"));

    // The picture is named after the data tag, so the two rows do not overwrite each other's file.
    const QString picture = picturePath("qr_in_window_" + QString(QTest::currentDataTag()));
    QVERIFY(_app->grab().save(picture));
    // The whole grabbed window is decoded, not the widget's text. This shows the code as drawn on
    // screen really encodes the address.
    QCOMPARE(decodeQrCode(picture), url);
  }

  void pausedOrRunning_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("showsCode");
    // The code and its buttons appear only when the server runs and its port is known. A running
    // server still reporting port 0 shows the paused view.
    QTest::newRow("off, no port") << false << 0 << false;
    QTest::newRow("off, port known") << false << 8080 << false;
    QTest::newRow("on, port not yet known") << true << 0 << false;
    QTest::newRow("on") << true << 8080 << true;
  }

  void pausedOrRunning() {
    QFETCH(bool, running);
    QFETCH(int, port);
    QFETCH(bool, showsCode);
    MainWindowState& state = openShowing(running, port);
    // find returns null for an absent widget, so bool() tests presence. The running controls and
    // the paused controls are never shown together.
    QCOMPARE(bool(find(state, "qrCode")), showsCode);
    QCOMPARE(bool(find(state, "copyButton")), showsCode);
    QCOMPARE(bool(find(state, "stopButton")), showsCode);
    QCOMPARE(bool(find(state, "restartButton")), !showsCode);
    QCOMPARE(bool(find(state, "pausedPicture")), !showsCode);
    QCOMPARE(find<QLabel>(state, "shortcutHint")->text(), QString("Raccourci clavier : Ctrl + P"));
    if (showsCode) {
      QCOMPARE(find<QPushButton>(state, "copyButton")->text(), QString("Copier"));
      QCOMPARE(find<QPushButton>(state, "stopButton")->text(), QString::fromUtf8("Arrêter"));
    } else {
      QCOMPARE(find<QLabel>(state, "shareTitle")->text(), QString::fromUtf8("Partage arrêté"));
      QCOMPARE(find<QLabel>(state, "pausedText")->text(),
               QString("Le serveur local est actuellement en pause."));
      auto* restart = find<QPushButton>(state, "restartButton");
      QCOMPARE(restart->text(), QString("Relancer le partage"));
      // The restart label must be bold, a look the other buttons do not have to match.
      QCOMPARE(restart->font().weight(), QFont::Bold);
      auto* icon = find<IconView>(state, "pausedIcon");
      QCOMPARE(icon->size(), QSize(54, 54));
      QCOMPARE(icon->color(), QColor::fromRgba(colors::kGreyLight));
    }
    // No control of the view is ever disabled.
    for (QAbstractButton* button : state.window()->screen()->findChildren<QAbstractButton*>()) {
      QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
      // Besides being enabled, every button shows the pointing hand, paused or running.
      QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
  }

  void copyPutsTheAddressOnTheClipboardEachTime() {
    MainWindowState& state = openShowing(true, 8080);
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    click(find(state, "copyButton"));
    click(find(state, "copyButton"));
    const QString url = QStringLiteral("http://192.168.1.20:8080");
    QCOMPARE(_doubles->clipboard->texts, (QStringList{url, url}));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), kCopied);
    // The copied message's display duration is 4000 ms.
    QCOMPARE(state.window()->messageBar()->duration(), std::chrono::milliseconds(4000));
  }

  // Enter presses a focused button as Space does.
  void enterAndSpacePressTheFocusedButton_data() {
    // The key is stored as an int because QTest data columns need a registered type; it is cast
    // back to Qt::Key when sent.
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }

  void enterAndSpacePressTheFocusedButton() {
    QFETCH(int, key);
    MainWindowState& state = openShowing(true, 8080);
    auto* copy = find<QPushButton>(state, "copyButton");
    QVERIFY(copy);
    // Focus is requested and then polled, because it changes through events. A key sent before
    // focus lands would go nowhere.
    copy->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(copy->hasFocus(), kWait);
    QTest::keyClick(copy, Qt::Key(key));
    // One press of any of the three keys must cause exactly one copy.
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->clipboard->texts.size(), 1, kWait);
    QCOMPARE(state.window()->messageBar()->text(), kCopied);
  }

  void stopAndRestartFromTheView() {
    MainWindowState& state = openSharing(makeFolder("shared", "a.txt"));
    const int port = state.share().serverPort();
    click(find(state, "stopButton"));
    // The stop message is set synchronously. The view's rebuild is not, so the restart button is
    // polled for.
    QCOMPARE(state.window()->messageBar()->text(), kStopped);
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "restartButton"), kWait);
    QVERIFY(!state.share().server());

    click(find(state, "restartButton"));
    QCOMPARE(state.window()->messageBar()->text(), kRestarted);
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "qrCode"), kWait);
    // Restarting reuses the port the stopped server had.
    QCOMPARE(state.share().serverPort(), port);
  }

  // ---- files dropped on the share settings view

  // Drops `paths` on the view as a file manager would; true when the view took the drag.
  static bool drop(QWidget* view, const QStringList& paths) {
    // Builds the drag data a file manager would send. Local paths become file URLs and anything
    // starting with "http" stays a web URL. A drag-enter goes first and, as with a real drag, no
    // drop follows if the view refuses it. The result is whether the drop was accepted.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
      urls << (path.startsWith("http") ? QUrl(path) : QUrl::fromLocalFile(path));
    data.setUrls(urls);
    // Both events target the view's centre, so child widgets under that point could also take part
    // in the drag.
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &dropped);
    return dropped.isAccepted();
  }

  static QByteArray contentOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as "(missing)", which never equals expected content, so
    // the comparison fails with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  }

  void droppedFilesAndFoldersJoinTheShareWithoutReplacingAnything() {
    const QString shared = makeFolder("shared", "a.txt");  // holds "x"
    // The share already holds a.txt and album/old.jpg. The dropped a.txt and album clash with both
    // names.
    makeFolder("shared/album", "old.jpg");
    const QString outside = makeFolder("outside", "notes");
    QFile a(outside + "/a.txt");
    // 3 << 20 is 3 × 1,048,576 bytes of 'a'. This contents can never be confused with the shared
    // a.txt's "x", and a truncated copy would show up.
    QVERIFY(a.open(QIODevice::WriteOnly) && a.write(QByteArray(3 << 20, 'a')));
    a.close();
    const QString album = makeFolder("outside/album", "photo.jpg");
    makeFolder("outside/album/2024", "deep.jpg");
    // A symbolic link inside the dropped folder, which must not be copied into the share.
    QVERIFY(QFile::link(outside + "/a.txt", album + "/link.txt"));  // left out

    MainWindowState& state = openSharing(shared);
    QWebSocket client;
    QSignalSpy refreshed(&client, &QWebSocket::textMessageReceived);
    // A connected client listens for the refresh that must follow the copy.
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(state.share().serverPort())));
    QTRY_COMPARE_WITH_TIMEOUT(int(state.share().server()->clientCount()), 1, kWait);
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);

    QVERIFY(
        drop(find(state, "shareSettingsView"), {outside + "/a.txt", outside + "/notes", album}));
    // The final message counts the three top-level items dropped. The first message shown
    // announces the copy while it is running.
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->messageBar()->text(),
                              QString::fromUtf8("3 éléments ajoutés au dossier partagé."), kWait);
    QVERIFY(messages.first().at(0).toString().startsWith(
        QString::fromUtf8("Copie dans le dossier partagé… ")));
    // At least one refresh is required, not exactly one, because the copy may notify more than
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 1, kWait);

    QStringList names = sharedNames(state.share().serverPort());
    names.sort();
    // Clashing names gain " (2)" before the extension: a.txt becomes "a (2).txt" and album becomes
    // "album (2)". The existing items keep their names.
    QCOMPARE(names, (QStringList{"a (2).txt", "a.txt", "album", "album (2)", "notes"}));
    QCOMPARE(contentOf(shared + "/a.txt"), QByteArray("x"));
    QCOMPARE(contentOf(shared + "/a (2).txt"), QByteArray(3 << 20, 'a'));
    QCOMPARE(contentOf(shared + "/album (2)/2024/deep.jpg"), QByteArray("x"));
    // The folders are not merged: old.jpg stays in album, and the dropped album's photo lands only
    // in album (2).
    QVERIFY(QFileInfo::exists(shared + "/album/old.jpg"));
    QVERIFY(!QFileInfo::exists(shared + "/album/photo.jpg"));
    // The link inside the dropped folder was skipped.
    QVERIFY(!QFileInfo::exists(shared + "/album (2)/link.txt"));
    // No hidden leftovers of the copy.
    QCOMPARE(QDir(shared).entryList(QDir::Hidden | QDir::Files).size(), 3);
  }

  // ---- what phones do

  // A phone's upload of `files` (name, content) into `folder`, as the served page sends it.
  static int phoneUploads(int port, const QString& folder,
                          const QList<std::pair<QString, QByteArray>>& files) {
    // Each file is sent as two parts in order: a "paths" field holding folder/name, then a "files"
    // part whose filename is the name. The form is created on the heap because post hands it to
    // the reply.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, content] : files) {
      QHttpPart path;
      path.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"paths\"");
      // An empty folder gives a path starting with "/", as in the été.png upload, which must still
      // succeed with 200.
      path.setBody((folder + "/" + name).toUtf8());
      form->append(path);
      QHttpPart file;
      file.setHeader(QNetworkRequest::ContentDispositionHeader,
                     "form-data; name=\"files\"; filename=\"" + name.toUtf8() + "\"");
      file.setBody(content);
      form->append(file);
    }
    return post(port, "/api/upload", form, {});
  }

  // Sends a POST to the local server: the multipart form when one is given, otherwise the JSON
  // body. It blocks in a local event loop until the reply finishes or kWait runs out. It returns
  // the HTTP status, which is 0 when no response arrived, because toInt on an empty attribute
  // gives 0.
  static int post(int port, const QString& route, QHttpMultiPart* form, const QByteArray& json) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(route)));
    QNetworkReply* reply = nullptr;
    if (form) {
      reply = network.post(request, form);
      // Parenting the form to the reply keeps it alive for the whole upload and frees it with the
      // reply.
      form->setParent(reply);
    } else {
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      reply = network.post(request, json);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // This timer bounds the wait. Without it, a server that never answers would hang the test.
    QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
  }

  // Collects the texts of the visible activity lines in child order. Hidden lines are skipped, so
  // only what the user sees is compared.
  static QStringList activityShown(const MainWindowState& state) {
    QStringList lines;
    for (auto* line : state.window()->screen()->findChildren<ElidedText*>("activityLine"))
      if (line->isVisibleTo(state.window()->screen())) lines << line->text();
    return lines;
  }

  void whatPhonesDoIsListedNewestFirst() {
    const QString shared = makeFolder("shared", "a.txt");
    MainWindowState& state = openSharing(shared);
    const int port = state.share().serverPort();
    // The activity part is absent until a phone has done something.
    QVERIFY(!find(state, "activityPart"));
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);

    // Two files in one upload make one announced batch, "2 fichiers reçus". A single-file upload
    // is announced by its file name.
    QCOMPARE(phoneUploads(port, "vacances", {{"photo.jpg", "jpeg"}, {"film.mp4", "mp4"}}), 200);
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->messageBar()->text(),
                              QString::fromUtf8("2 fichiers reçus de 127.0.0.1"), kWait);
    // A rename and a delete sent as JSON, the way the served page would send them. Both must be
    // accepted.
    QCOMPARE(post(port, "/api/rename", nullptr, R"({"oldPath":"a.txt","newName":"b.txt"})"), 200);
    QCOMPARE(post(port, "/api/delete", nullptr, R"({"path":"vacances/film.mp4"})"), 200);
    QCOMPARE(phoneUploads(port, "", {{"été.png", "png"}}), 200);
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->messageBar()->text(),
                              QString::fromUtf8("été.png reçu de 127.0.0.1"), kWait);
    // A refused change is not an activity.
    QCOMPARE(post(port, "/api/delete", nullptr, R"({"path":"../shared"})"), 403);

    const QStringList expected{QString::fromUtf8("été.png reçu de 127.0.0.1"),
                               QString::fromUtf8("film.mp4 supprimé par 127.0.0.1"),
                               QString::fromUtf8("a.txt renommé en b.txt par 127.0.0.1"),
                               QString::fromUtf8("2 fichiers reçus de 127.0.0.1")};
    // Newest first: the last upload is on top and the first batch at the bottom. The refused
    // delete does not appear.
    QTRY_COMPARE_WITH_TIMEOUT(state.share().activity(), expected, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(activityShown(state), expected, kWait);
    QVERIFY(find(state, "activityPart"));
    // Only the batches received are announced; the rename and the delete are listed only.
    int received = 0;
    // A message counts as announced when its first argument contains "reçu". The bool is added as
    // 0 or 1.
    for (const QList<QVariant>& shown : messages)
      received += shown.at(0).toString().contains(QString::fromUtf8("reçu"));
    QCOMPARE(received, 2);
    laidOut(state);
    // A picture of the settings view with its activity list, saved for a person to inspect.
    QVERIFY(_app->grab().save(picturePath("settings_activity_1280x720")));
  }

  void whatCannotBeDroppedIsSaidInFrench_data() {
    QTest::addColumn<bool>("folderSet");
    // "file" is used only by the no-folder row, where an ordinary file is dropped.
    QTest::addColumn<QString>("what");  // "web", "share itself"
    QTest::addColumn<QString>("message");
    QTest::newRow("a web address") << true << "web"
                                   << QString::fromUtf8(
                                          "Seuls des fichiers et des dossiers de "
                                          "cet ordinateur peuvent être déposés ici.");
    QTest::newRow("the shared folder itself")
        << true << "share itself"
        << QString::fromUtf8("Impossible d'ajouter « shared » au dossier partagé.");
    QTest::newRow("no folder chosen yet")
        << false << "file" << QString::fromUtf8("Choisissez d'abord le dossier à partager.");
  }

  void whatCannotBeDroppedIsSaidInFrench() {
    QFETCH(bool, folderSet);
    QFETCH(QString, what);
    QFETCH(QString, message);
    const QString shared = makeFolder("shared", "a.txt");
    // The no-folder row opens with no shared path. The other rows share the "shared" folder.
    MainWindowState& state =
        openShowing(false, 0, {1280, 720}, folderSet ? std::optional(shared) : std::nullopt);
    const QString dropped = what == "web"            ? QStringLiteral("https://example.org/a.jpg")
                            : what == "share itself" ? shared
                                                     : makeFolder("other", "b.txt") + "/b.txt";
    // The drag is accepted in every row. The refusal comes afterwards as a message, and the share
    // still holds only a.txt.
    QVERIFY(drop(find(state, "shareSettingsView"), {dropped}));
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->messageBar()->text(), message, kWait);
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"a.txt"});
  }

  void withoutAFolderTheActionsDoNothing() {
    MainWindowState& state = openShowing(false, 0, {1280, 720}, std::nullopt);
    QCOMPARE(find<ElidedText>(state, "sharedPath")->text(), QString());
    _doubles->picker->answer.reset();
    // Both the card's button and the sidebar entry are tried. With no folder, neither may start a
    // file manager or a server.
    click(find(state, "openFolderButton"));
    click(find(state, "navOpenFolder"));
    QTest::qWait(300);
    QVERIFY(!state.share().server());
    QVERIFY(find(state, "restartButton"));
    QVERIFY(_doubles->starter->started.isEmpty());
  }

  // "Relancer le partage" with no folder asks for one; a folder chosen then is shared.
  void restartingWithoutAFolderAsksForOne() {
    MainWindowState& state = openShowing(false, 0, {1280, 720}, std::nullopt);
    _doubles->picker->answer.reset();
    click(find(state, "restartButton"));
    // The message appears at once on click. The picker is opened afterwards, so its call is polled
    // for.
    QCOMPARE(state.window()->messageBar()->text(),
             QString::fromUtf8("Choisissez d'abord le dossier à partager."));
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->picker->titles.size(), 1, kWait);
    QTest::qWait(200);
    QVERIFY(!state.share().server());

    const QString folder = makeFolder("picked", "c.txt");
    _doubles->picker->answer = folder;
    // The second click asks the picker again, which is why two titles are recorded, and shares the
    // folder it answers.
    click(find(state, "restartButton"));
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    QCOMPARE(_doubles->picker->titles.size(), 2);
    QCOMPARE(sharedNames(state.share().serverPort()), QStringList{"c.txt"});
    QCOMPARE(store().value(prefs::kLastSharedPath).toString(), folder);
  }

  void openingTheFolderStartsTheFileManager_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("button");
    QTest::newRow("Ouvrir") << "/home/ana/Mes photos"
                            << "openFolderButton";
    QTest::newRow("sidebar entry") << "/home/ana/été #2"
                                   << "navOpenFolder";
    // A folder named like a command-line option. It must never reach the file manager in a form
    // that could be read as an option.
    QTest::newRow("a name like an option") << "-rf"
                                           << "openFolderButton";
  }

  void openingTheFolderStartsTheFileManager() {
    QFETCH(QString, folder);
    QFETCH(QString, button);
    MainWindowState& state = openShowing(false, 0, {1280, 720}, folder);
    click(find(state, button));
    QCOMPARE(_doubles->starter->started.size(), 1);
    // The starter double records each launch as a (program, arguments) pair.
    const auto& [program, arguments] = _doubles->starter->started.at(0);
    // The launch must match fileManagerCommand's own result. The platform-specific checks below
    // then pin down that result's form.
    const FileManagerCommand expected = fileManagerCommand(folder);
    QCOMPARE(program, expected.program);
    QCOMPARE(arguments, expected.arguments);
    QCOMPARE(arguments.size(), 1);
#ifdef Q_OS_WIN
    QCOMPARE(program, QString("explorer.exe"));
    QCOMPARE(arguments.at(0), folder);
#else
    // The folder travels as a file address, which no opener takes for an option.
    QVERIFY(arguments.at(0).startsWith("file:///"));
    // Converting the URL back gives the absolute path, so the relative "-rf" is resolved against
    // the current directory before it is sent.
    QCOMPARE(QUrl(arguments.at(0)).toLocalFile(), QFileInfo(folder).absoluteFilePath());
#endif
  }

  void aVeryLongPathKeepsOuvrirVisible_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("desktop") << QSize(1280, 720);
    QTest::newRow("small screen") << QSize(400, 800);
  }

  void aVeryLongPathKeepsOuvrirVisible() {
    QFETCH(QSize, size);
    // 40 copies of an 18-character piece, plus the prefix and "fin", come to 733 characters, far
    // wider than either window.
    const QString path = "/home/ana/" + QString("Dossier très long ").repeated(40) + "fin";
    MainWindowState& state = openShowing(true, 8080, size, path);
    auto* shown = find<ElidedText>(state, "sharedPath");
    auto* open = find<QPushButton>(state, "openFolderButton");
    QCOMPARE(shown->text(), path);
    // Cut in the middle: the start and the folder's own name stay, the whole is a tooltip.
    QVERIFY(shown->shownText().contains(QChar(0x2026)));
    QVERIFY(shown->shownText().startsWith("/home/ana/"));
    QVERIFY(shown->shownText().endsWith(" fin"));
    // The shown text must be shorter than the full path.
    QVERIFY(shown->shownText().size() < path.size());
    QCOMPARE(shown->toolTip(), path);
    // The line's height equals one font line, so the path never wraps.
    QCOMPARE(shown->height(), shown->fontMetrics().height());  // one line
    QVERIFY(open->isVisible());
    QCOMPARE(open->text(), QString("Ouvrir"));
    // The Ouvrir button must sit entirely within both the card and the screen, so a long path
    // cannot push it out of sight.
    QVERIFY(whollyInside(open, find(state, "shareSettingsCard")));
    QVERIFY(whollyInside(open, state.window()->screen()));
    // Nothing runs wider than the window.
    auto* scroll = state.window()->screen()->findChild<QScrollArea*>();
    QTRY_VERIFY_WITH_TIMEOUT(!scroll->horizontalScrollBar()->isVisible(), kWait);
  }

  // ---- layouts and navigation

  void layoutFollowsTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("layout");
    // 750 is the first width that gets the desktop layout. The rows on either side of it pin the
    // boundary.
    QTest::newRow("749") << 749 << "smallScreenLayout";
    QTest::newRow("750") << 750 << "desktopLayout";
    QTest::newRow("400") << 400 << "smallScreenLayout";
    QTest::newRow("1280") << 1280 << "desktopLayout";
  }

  void layoutFollowsTheWidth() {
    QFETCH(int, width);
    QFETCH(QString, layout);
    MainWindowState& state = openShowing(false, 0, {width, 720});
    QCOMPARE(screenOf(state), layout);
    const bool desktop = layout == "desktopLayout";
    // The labels are checked by index, so kEntryNames, kSidebarLabels and kBottomLabels must stay
    // in the same order.
    const QStringList& labels = desktop ? kSidebarLabels : kBottomLabels;
    QList<NavItem*> items = navItems(state);
    for (int i = 0; i < items.size(); ++i) {
      QVERIFY2(items[i], qPrintable(kEntryNames[i]));
      QCOMPARE(items[i]->text(), labels[i]);
      QCOMPARE(items[i]->cursor().shape(), Qt::PointingHandCursor);
    }
    // The sidebar's title and MENU label exist only in the desktop layout.
    QCOMPARE(bool(find(state, "sidebarTitle")), desktop);
    QCOMPARE(bool(find(state, "sidebarMenuLabel")), desktop);
    if (desktop) {
      // The sidebar's width is fixed at 270, whatever the window's width.
      QCOMPARE(find(state, "sidebar")->width(), 270);
      QCOMPARE(find<QLabel>(state, "sidebarTitle")->text(), QString("PelmarTransfert"));
      QCOMPARE(find<QLabel>(state, "sidebarMenuLabel")->text(), QString("MENU"));
      QCOMPARE(find(state, "sidebarLogo")->size(), QSize(28, 28));
      // Entries stack in order, full width of the sidebar's column.
      for (int i = 1; i < items.size(); ++i) {
        QVERIFY(items[i]->y() > items[i - 1]->y());
        QCOMPARE(items[i]->width(), items[0]->width());
      }
    } else {
      // One row at the bottom, with equal space around each entry.
      QWidget* bar = find(state, "bottomBar");
      // QRect::bottom is y + height - 1, so the bar's bottom edge matches the screen's last pixel
      // row.
      QCOMPARE(bar->geometry().bottom(), state.window()->screen()->height() - 1);
      // gaps holds the left margin, the four spaces between the five entries and the right margin:
      // six values in all.
      QList<int> gaps;
      gaps << items[0]->x();
      for (int i = 1; i < items.size(); ++i) {
        QCOMPARE(items[i]->y(), items[0]->y());
        gaps << items[i]->x() - (items[i - 1]->x() + items[i - 1]->width());
      }
      gaps << bar->width() - (items.last()->x() + items.last()->width());
      // The inner gaps must agree within 2 pixels. Each edge is about half an inner gap plus the
      // bar's padding. Example: inner gap 20 with padding 4 gives an edge of 14; doubled, that is
      // 28, off by 8, inside the allowed 10.
      for (int i = 1; i + 1 < gaps.size(); ++i) QVERIFY(qAbs(gaps[i] - gaps[1]) <= 2);
      QVERIFY(qAbs(gaps.first() * 2 - gaps[1]) <= 8 + 2);  // the bar's padding aside
      QVERIFY(qAbs(gaps.last() * 2 - gaps[1]) <= 8 + 2);
    }
  }

  void onlyTheViewEntriesAreHighlighted_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("sidebar") << QSize(1280, 720);
    QTest::newRow("bottom bar") << QSize(400, 800);
  }

  void onlyTheViewEntriesAreHighlighted() {
    QFETCH(QSize, size);
    MainWindowState& state = openShowing(false, 0, size);
    // Same 750 threshold as the layout, so the two sizes pick the sidebar and the bottom bar.
    const bool sidebar = size.width() >= 750;
    const QColor green = QColor::fromRgba(colors::kThemeGreen);
    const QColor idle = QColor::fromRgba(sidebar ? colors::kSlate : colors::kGrey);
    // Idle entries use weight 500 in the sidebar and 400 in the bottom bar. A highlighted entry
    // always uses 700.
    const int idleWeight = sidebar ? 500 : 400;
    // Label sizes in pixels. The font holds points at 0.75 per pixel, so 13.5 px becomes 10.125 pt
    // and 10 px becomes 7.5 pt.
    const qreal pixels = sidebar ? 13.5 : 10;

    // Each click, and which entry shows highlighted after it.
    const QList<std::pair<QString, int>> steps{{"navRemote", 3},       {"navOpenFolder", 3},
                                               {"navShareLink", 3},    {"navSettings", 0},
                                               {"navChangeFolder", 0}, {"navShareLink", 0}};
    // The picker cancels, so the change-folder step leaves everything as it was.
    _doubles->picker->answer.reset();
    for (const auto& [clicked, highlighted] : steps) {
      QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
      click(find(state, clicked));
      // Only the view-switching clicks rebuild the window, so only they wait for the rebuilt
      // signal. The others just get 50 ms.
      if (clicked == "navRemote" || clicked == "navSettings") QVERIFY(rebuilt.wait(kWait));
      QTest::qWait(50);
      // selectedView is 1 while Remote is highlighted and 0 while Settings is.
      QCOMPARE(state.selectedView(), highlighted == 3 ? 1 : 0);
      QCOMPARE(screenOf(state), QString(sidebar ? "desktopLayout" : "smallScreenLayout"));
      QList<NavItem*> items = navItems(state);
      for (int i = 0; i < items.size(); ++i) {
        const bool on = i == highlighted;
        QCOMPARE(items[i]->isHighlighted(), on);
        QCOMPARE(items[i]->foreground(), on ? green : idle);
        QCOMPARE(items[i]->labelFont().weight(), on ? 700 : idleWeight);
        QCOMPARE(items[i]->labelFont().pointSizeF(), pixels * 0.75);
        if (sidebar) {
          QCOMPARE(items[i]->background(),
                   on ? QColor::fromRgba(colors::kGreenLight) : QColor(Qt::transparent));
        }
      }
      QVERIFY(find(state, highlighted == 3 ? "remoteShareView" : "shareSettingsView"));
    }
    // Over the six steps: one picker call from change folder, two launches from the two share-link
    // clicks and one file manager start from open folder.
    QCOMPARE(_doubles->picker->titles.size(), 1);
    QCOMPARE(_doubles->launcher->launched.size(), 2);
    QCOMPARE(_doubles->starter->started.size(), 1);
  }

  void entriesTintWhenHoveredAndPressed_data() {
    // Reuses the sidebar and bottom-bar rows, so both layouts get the hover and press checks.
    onlyTheViewEntriesAreHighlighted_data();
  }

  void entriesTintWhenHoveredAndPressed() {
    QFETCH(QSize, size);
    MainWindowState& state = openShowing(false, 0, size);
    auto* item = find<NavItem>(state, "navRemote");
    QCOMPARE(item->background(), QColor(Qt::transparent));
    // Hover first brings the light slate tint. Pressing turns it light green.
    QTest::mouseMove(item, item->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(item->background(), QColor::fromRgba(colors::kSlateLight), kWait);
    QTest::mousePress(item, Qt::LeftButton, {}, item->rect().center());
    QCOMPARE(item->background(), QColor::fromRgba(colors::kGreenLight));
    // Painted as it says.
    const QImage seen = item->grab().toImage();
    // A pixel 3 rows from the top, at mid-width, is sampled, so the check covers what is painted
    // and not only the stored colour.
    QCOMPARE(seen.pixelColor(seen.width() / 2, 3), QColor::fromRgba(colors::kGreenLight));
    QTest::mouseRelease(item, Qt::LeftButton, {}, item->rect().center());
    // The highlight and view change come on release, not on press.
    QTRY_COMPARE_WITH_TIMEOUT(state.selectedView(), 1, kWait);
  }

  void shareLinkOpensOnlyWhenTheLauncherCan() {
    const QUrl site = shareLinkSite();
    // shareLinkSite must return the build's configured address unchanged, and that address must be
    // an https root.
    QCOMPARE(site, QUrl(QStringLiteral(PELMAR_SHARE_LINK_SITE)));
    QCOMPARE(site.scheme(), QString("https"));
    QCOMPARE(site.path(), QString("/"));

    MainWindowState& state = openShowing(true, 8080, {1280, 720}, QString("/srv/share"));
    click(find(state, "navShareLink"));
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->launcher->launched, QList<QUrl>{site}, kWait);

    // Without a launcher there is nothing to open it with.
    PlatformServices::instance().urlLauncher.reset();
    _doubles->launcher = nullptr;
    click(find(state, "navShareLink"));
    QTest::qWait(100);
    QCOMPARE(screenOf(state), QString("desktopLayout"));
  }

  void switchingViewsKeepsTheRemoteBrowser() {
    MainWindowState& state = openShowing(false, 0, {1000, 720});
    const QJsonArray entries = QJsonDocument::fromJson(R"([
        {"type":"file","path":"a.txt","name":"a.txt","size":1,"mime":"text/plain","modified":""},
        {"type":"folder","path":"Vacances","name":"Vacances","size":0,"mime":"","modified":""}])")
                                   .array();
    // Fills the remote browser with the two entries at path "Vacances" before the view is shown.
    change(state, [&] { RemoteBrowserProbe::show(state.remote(), entries, "Vacances"); });
    click(find(state, "navRemote"));
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "remoteAddress"), kWait);
    // The typed address must reach the address controller, which is what survives the view
    // switches below.
    QTest::keyClicks(find(state, "remoteAddress"), "192.168.1.30:8080");
    QCOMPARE(state.remote().addressController().text(), QString("192.168.1.30:8080"));

    // Shrinking to 600 wide switches to the small layout while Remote stays highlighted.
    _app->resize(600, 720);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("smallScreenLayout"), kWait);
    QVERIFY(find<NavItem>(state, "navRemote")->isHighlighted());
    QCOMPARE(remoteShown(state), QStringList{"Ce dossier est vide."});

    // A round trip through the settings view and back must keep the address, the listing and the
    // path.
    click(find(state, "navSettings"));
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "shareSettingsView"), kWait);
    click(find(state, "navRemote"));
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "remoteAddress"), kWait);
    QCOMPARE(find<QLineEdit>(state, "remoteAddress")->text(), QString("192.168.1.30:8080"));
    QCOMPARE(state.remote().listing()->toJsonArray(), entries);
    QCOMPARE(state.remote().path(), QString("Vacances"));
    // Browsing a remote share leaves the local share as it was: paused, same folder.
    QCOMPARE(state.share().isServerRunning(), false);
    QCOMPARE(state.share().sharedPath(), std::optional<QString>("/home/ana/Photos"));
  }

  // ---- pictures to look at

  // The contrast of every text with what is behind it, measured on the drawn screen: the
  // colour of the background (the commonest in the text's box) against the colour of its ink
  // (the one that differs most). WCAG: 4.5:1, or 3:1 for large text.
  void everyTextStandsOutFromItsBackground_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    // Four screens at two sizes give eight rows.
    for (const char* screen : {"welcome", "paused", "running", "copied"}) {
      QTest::newRow(qPrintable(QString(screen) + " 1280")) << screen << QSize(1280, 720);
      QTest::newRow(qPrintable(QString(screen) + " 400")) << screen << QSize(400, 800);
    }
  }

  void everyTextStandsOutFromItsBackground() {
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    MainWindowState& state = open(size);
    // The screens other than welcome mark the app as opened before, set a folder and show the
    // share running on 53211, or paused for "paused".
    if (screen != "welcome") {
      change(state, [&] {
        MainWindowStateProbe::setOpenedBefore(state, true);
        ShareControllerProbe::setFolder(state.share(), "/home/ana/Documents/Photos");
        ShareControllerProbe::show(state.share(), screen != "paused", 53211);
      });
    }
    // "copied" adds the message bar, so its text is measured against its own background too.
    if (screen == "copied") state.showMessage(kCopied);
    laidOut(state);
    const QImage picture = _app->grab().toImage();
    // The grab is taken at the device ratio. Logical boxes are scaled by this ratio before pixels
    // are read.
    const qreal ratio = picture.devicePixelRatio();

    // Relative luminance: each channel is scaled to 0..1 and linearised, then weighted. Pure white
    // gives 1.0 and pure black 0.
    auto luminance = [](const QColor& c) {
      auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    // Contrast ratio of the lighter to the darker luminance, each plus 0.05. Black on white gives
    // 1.05 / 0.05 = 21.
    auto contrast = [&](const QColor& a, const QColor& b) {
      const double x = luminance(a), y = luminance(b);
      return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };

    QStringList faint;
    int measured = 0;
    // Texts are taken from labels without a picture, from buttons and from elided texts, the last
    // using the text actually shown.
    for (QWidget* widget : _app->findChildren<QWidget*>()) {
      QString text;
      if (auto* label = qobject_cast<QLabel*>(widget); label && label->pixmap().isNull())
        text = label->text();
      else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
      else if (auto* elided = dynamic_cast<ElidedText*>(widget))
        text = elided->shownText();
      if (text.trimmed().isEmpty() || !widget->isVisibleTo(_app.get())) continue;
      const QRect box(widget->mapTo(_app.get(), QPoint(0, 0)), widget->size());
      // Boxes that stick out of the window are skipped, so every pixel read lies inside the
      // picture.
      if (!_app->rect().contains(box)) continue;
      // At ratio 2, a 100x20 box at (10,5) covers 200x40 pixels starting at (20,10).
      const QRect pixels(box.topLeft() * ratio, box.size() * ratio);
      QHash<QRgb, int> counts;
      for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[picture.pixel(x, y)];
      // The background is the most frequent colour in the box. On a tie, the first one met in hash
      // order wins.
      QRgb background = 0;
      int most = 0;
      for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
      // Starting at 1.0, the ratio of a colour with itself, the ink is whichever colour contrasts
      // most with the background. Anti-aliased edge pixels are included.
      double best = 1.0;
      for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor::fromRgb(background), QColor::fromRgb(it.key())));
      const QFont font = widget->font();
      // A font sized in pixels reports a point size of -1, so pixels × 0.75 is used instead: 24 px
      // becomes 18 pt, which counts as large.
      const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
      const bool large = points >= 18 || (points >= 14 && font.bold());
      ++measured;
      // Large text needs 3:1 and other text 4.5:1. A failing text is listed with its ratio to two
      // decimals.
      if (best < (large ? 3.0 : 4.5))
        faint << QStringLiteral("\"%1\" %2:1").arg(text).arg(best, 0, 'f', 2);
    }
    // At least three texts must be measured, so a blank or empty grab cannot pass.
    QVERIFY(measured >= 3);
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(", ")));
  }

  void picturesOfEveryScreen_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("400x800") << QSize(400, 800);
  }

  void picturesOfEveryScreen() {
    QFETCH(QSize, size);
    const QString tag = QTest::currentDataTag();
    MainWindowState& state = open(size);
    // Saves a picture of the current screen, then checks that no one-line label is narrower than
    // its size hint.
    auto snap = [&](const QString& name) {
      QVERIFY(_app->grab().save(picturePath(name + "_" + tag)));
      // Every one-line text fits its place: nothing clipped.
      QWidget* screen = state.window()->screen();
      for (QLabel* label : screen->findChildren<QLabel*>()) {
        // Wrapped labels, empty labels and picture labels are skipped, because their width is not
        // bound to a one-line text.
        if (!label->isVisibleTo(screen) || label->wordWrap() || label->text().isEmpty() ||
            !label->pixmap().isNull()) {
          continue;
        }
        // One pixel of slack allows for rounding in the layout.
        QVERIFY2(label->width() >= label->sizeHint().width() - 1, qPrintable(label->text()));
      }
    };
    snap("welcome");
    change(state, [&] {
      MainWindowStateProbe::setOpenedBefore(state, true);
      // A long folder path, to show it fits on the paused settings view.
      ShareControllerProbe::setFolder(
          state.share(), "/home/ana/Documents/Partage de la famille/Photos des vacances 2024");
    });
    snap("settings_paused");
    change(state, [&] { ShareControllerProbe::show(state.share(), true, 53211); });
    snap("settings_running");
    state.showMessage(kCopied);
    snap("settings_copied");
    // View 1 is the remote browser.
    change(state, [&] { state.selectView(1); });
    snap("remote");
    // Announcing a config carrying "2.0" brings up the update screen, pictured last.
    change(state, [&] { state.update().announce(TransfertConfig{{}, QStringLiteral("2.0"), {}}); });
    snap("update");
  }
};

// Creates the application and runs each private slot, with its data rows. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ScreensTest)
#include "tst_screens.moc"
