// The window's spine: start-up, the screen dispatch, the shortcut, sharing on and off, the
// transient messages and the disposal of the state.
#include "main/window/main_window_state.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "main/style/palette.h"
#include "server/local_server.h"
#include "support/window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

// Messages shown when the shortcut starts and stops local sharing.
const QString kRestarted = QStringLiteral("Partage local relancé.");
const QString kStopped = QStringLiteral("Partage local arrêté.");
const QColor kThemeGreen = QColor::fromRgba(colors::kThemeGreen);
const QColor kPageBackground = QColor::fromRgba(colors::kPageBackground);

// Sends a single P key click with the given modifiers to target.
void press(QWidget* target, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(target, Qt::Key_P, modifiers);
}

}  // namespace

class MainWindowTest : public WindowTest {
  Q_OBJECT

  // The window once start-up has ended, whatever it then shows.
  MainWindowState& openStarted(int width = 1280) {
    // The QTRY waits sit in void lambdas because QTRY returns from the enclosing function on
    // failure. The screen is checked too, since loading can end before the screen changes.
    MainWindowState& state = openNow({width, 720});
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWait); }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(screenOf(state) != "loadingScreen", kWait); }();
    return state;
  }

 private slots:
  // ---- start-up

  void firstLaunchShowsWelcomeWithNothingRemembered() {
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
    // The local address arrives after start-up, hence the retrying comparison.
    QTRY_COMPARE_WITH_TIMEOUT(state.share().localIp(), QString("192.168.1.20"), kWait);
    QCOMPARE(state.hasOpenedBefore(), false);
    QCOMPARE(state.share().sharedPath(), std::nullopt);
    QCOMPARE(state.share().serverPort(), 0);
    // Accepts either no announcement or one whose version needs no update.
    QVERIFY(!state.update().announcement() ||
            !ApiService::needsUpdate(state.update().announcement()->version));
    QCOMPARE(state.share().isServerRunning(), false);
    QVERIFY(!state.share().server());
    // The URL joins the local address and the port, which is 0 before any server has run.
    QCOMPARE(state._serverUrl(), QString("http://192.168.1.20:0"));
  }

  // A remembered port is read as stored, even 0 or negative; a missing one reads as 0.
  void rememberedSettingsOpenTheMainLayoutPaused_data() {
    QTest::addColumn<QVariant>("port");
    QTest::addColumn<int>("expected");
    QTest::newRow("port") << QVariant(8123) << 8123;
    QTest::newRow("port 0") << QVariant(0) << 0;
    QTest::newRow("negative port") << QVariant(-3) << -3;
    QTest::newRow("no port") << QVariant() << 0;
  }

  void rememberedSettingsOpenTheMainLayoutPaused() {
    QFETCH(QVariant, port);
    QFETCH(int, expected);
    const QString folder = makeFolder("shared", "a.txt");
    QVariantMap values{{prefs::kHasOpenedBefore, true}, {prefs::kLastSharedPath, folder}};
    if (port.isValid()) values.insert(prefs::kLastUsedPort, port);
    remember(values);

    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
    QCOMPARE(state.share().sharedPath(), std::optional<QString>(folder));
    QCOMPARE(state.share().serverPort(), expected);
    // Sharing never starts by itself.
    QTest::qWait(300);
    QCOMPARE(state.share().isServerRunning(), false);
    QVERIFY(!state.share().server());
  }

  void anUnreadableStoreStartsLikeAnEmptyOne() {
    // A folder where the file should be.
    QDir().mkpath(prefsPath());
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
    QCOMPARE(state.share().serverPort(), 0);
  }

  void updateAnnouncedOnFirstLaunchComesBeforeWelcome() {
    // Trailing commas, as the endpoint may send them.
    _responder->answer(200,
                       "{\"Version\": {\"nom\": \"PelmarTransfert\", \"version\": \"1.1\", "
                       "\"UrlTelechargement\": \"https://example.org/setup.exe\",},}");
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("updateScreen"), kWait);
    QCOMPARE(state.update().announcement()->version, std::optional<QString>("1.1"));
    // Declining the update clears the record: the welcome screen follows.
    state.update().dismiss();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
  }

  void startUpEndsWhateverTheUpdateEndpointAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Each answer, whether the application's own version, a server error or non-JSON, must still
    // let start-up end on the main layout.
    QTest::newRow("own version") << 200 << QByteArray(R"({"Version":{"version":"1.0"}})");
    QTest::newRow("server error") << 500 << QByteArray("oops");
    QTest::newRow("not json") << 200 << QByteArray("<html>");
  }

  void startUpEndsWhateverTheUpdateEndpointAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    _responder->answer(status, body);
    remember({{prefs::kHasOpenedBefore, true}});
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
  }

  void unreachableEndpointStillEndsTheStart() {
    // Listening and then closing leaves a port on which connections are refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ApiService::setEndpointForTesting(
        QUrl(QString("http://127.0.0.1:%1/PelmarTransfert/").arg(port)));
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
    QVERIFY(!state.update().announcement());
  }

  void addressDetectionFailureKeepsTheLoopbackAddress() {
    // When the lister throws, the local address stays 127.0.0.1.
    interfaceLister() = []() -> InterfaceAddresses { throw std::runtime_error("no interfaces"); };
    MainWindowState& state = openStarted();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
    QCOMPARE(state.share().localIp(), QString("127.0.0.1"));
  }

  void loadingScreenHoldsUntilStartUpEndsAndIgnoresTheShortcut() {
    // The held answer keeps start-up on the loading screen until release().
    _responder->hold();
    MainWindowState& state = openNow();
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("loadingScreen"), kWait);
    QTest::qWait(500);
    QCOMPARE(screenOf(state), QString("loadingScreen"));
    // Neither shortcut shows a message while loading.
    press(_app.get(), Qt::ControlModifier);
    press(_app.get(), Qt::MetaModifier);
    QCOMPARE(messages.count(), 0);

    const QImage picture = _app->grab().toImage();
    QVERIFY(picture.save(picturePath("loading_1280x720")));
    // The spinner is drawn in the theme green at the centre of a page of the page colour.
    QCOMPARE(picture.pixelColor(5, 5), kPageBackground);
    bool green = false;
    const QPoint centre = picture.rect().center();
    for (int y = centre.y() - 25; y < centre.y() + 25 && !green; ++y)
      for (int x = centre.x() - 25; x < centre.x() + 25 && !green; ++x)
        green = picture.pixelColor(x, y) == kThemeGreen;
    QVERIFY(green);

    _responder->release();
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("welcomeScreen"), kWait);
  }

  // ---- screen dispatch

  void dispatchFollowsPrecedence_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("screen");
    // Precedence: an update needing installation wins, then a previous opening, then the welcome
    // screen. An empty version counts as no update, and widths from 750 up get the desktop layout
    // while 749 gets the small-screen one.
    QTest::newRow("update over main") << "2.0" << true << 1280 << "updateScreen";
    QTest::newRow("update over welcome") << "1.0.1" << false << 1280 << "updateScreen";
    QTest::newRow("own version: main") << "1.0" << true << 1280 << "desktopLayout";
    QTest::newRow("empty version: welcome") << "" << false << 1280 << "welcomeScreen";
    QTest::newRow("no update: welcome") << QString() << false << 1280 << "welcomeScreen";
    QTest::newRow("750 wide: desktop") << QString() << true << 750 << "desktopLayout";
    QTest::newRow("749 wide: small screen") << QString() << true << 749 << "smallScreenLayout";
  }

  void dispatchFollowsPrecedence() {
    QFETCH(QString, version);
    QFETCH(bool, opened);
    QFETCH(int, width);
    QFETCH(QString, screen);
    MainWindowState& state = openStarted(width);
    // The page must reach the requested width before the dispatch is checked.
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->page()->width(), width, kWait);
    MainWindowStateProbe::setOpenedBefore(state, opened);
    // A null version means no announcement; otherwise a config carrying only that version.
    state.update().announce(version.isNull() ? std::nullopt
                                             : std::optional(TransfertConfig{{}, version, {}}));
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), screen, kWait);
  }

  void resizingAcrossTheBreakpointSwitchesLayoutsAndKeepsState() {
    remember({{prefs::kHasOpenedBefore, true}});
    MainWindowState& state = openStarted(1000);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
    // The selected view must survive two layout switches.
    state.selectView(1);
    _app->resize(600, 720);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("smallScreenLayout"), kWait);
    _app->resize(900, 720);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("desktopLayout"), kWait);
    QCOMPARE(state.selectedView(), 1);
  }

  // ---- shortcut

  void shortcutTogglesOnlyForControlPOrMetaP_data() {
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("Ctrl+P") << int(Qt::ControlModifier) << true;
    QTest::newRow("Meta+P") << int(Qt::MetaModifier) << true;
    // Only Ctrl or Meta alone toggles; any extra modifier cancels the shortcut.
    QTest::newRow("Ctrl+Shift+P") << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("Alt+P") << int(Qt::AltModifier) << false;
    QTest::newRow("Ctrl+Alt+P") << int(Qt::ControlModifier | Qt::AltModifier) << false;
    QTest::newRow("Ctrl+Meta+P") << int(Qt::ControlModifier | Qt::MetaModifier) << false;
    QTest::newRow("P alone") << int(Qt::NoModifier) << false;
  }

  void shortcutTogglesOnlyForControlPOrMetaP() {
    QFETCH(int, modifiers);
    QFETCH(bool, toggles);
    MainWindowState& state = openStarted();
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    press(_app.get(), Qt::KeyboardModifiers(modifiers));
    // Every toggle shows one message, so the message count tells whether it toggled.
    QCOMPARE(messages.count(), toggles ? 1 : 0);
  }

  void shortcutWorksWhereverTheFocusIsAndOnRepeats() {
    MainWindowState& state = openStarted();
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);

    // In a text box of the screen.
    auto* box = new QLineEdit(state.window()->screen());
    box->show();
    box->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kWait);
    press(box, Qt::ControlModifier);
    QCOMPARE(messages.count(), 1);
    // The key is consumed by the shortcut, so nothing is typed into the box.
    QCOMPARE(box->text(), QString());

    // Held down: the key repeats act again.
    QTest::simulateEvent(box, true, Qt::Key_P, Qt::ControlModifier, QString(), false);
    QTest::simulateEvent(box, true, Qt::Key_P, Qt::ControlModifier, QString(), true);
    QTest::simulateEvent(box, true, Qt::Key_P, Qt::ControlModifier, QString(), true);
    QTest::simulateEvent(box, false, Qt::Key_P, Qt::ControlModifier, QString(), false);
    QCOMPARE(messages.count(), 4);

    // After a state change, from wherever the focus is.
    state.setState();
    QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
    QVERIFY(rebuilt.wait(kWait));
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus && _app->isAncestorOf(focus));
    press(focus, Qt::MetaModifier);
    QCOMPARE(messages.count(), 5);
  }

  // ---- sharing on and off

  void toggleWithoutFolderAsksForOneAndStaysOff() {
    MainWindowState& state = openStarted();
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    press(_app.get(), Qt::ControlModifier);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(state.window()->messageBar()->text(),
             QString::fromUtf8("Choisissez d'abord le dossier à partager."));
    // With no folder chosen, the toggle opens the folder picker once and no server is created.
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->picker->titles.size(), 1, kWait);
    QTest::qWait(300);
    QVERIFY(!state.share().server());
    QCOMPARE(state.share().isServerRunning(), false);
  }

  void toggleStartsStopsAndRestartsOnTheSamePort() {
    const QString folder = makeFolder("shared", "hello.txt");
    remember({{prefs::kHasOpenedBefore, true}, {prefs::kLastSharedPath, folder}});
    MainWindowState& state = openStarted();

    press(_app.get(), Qt::ControlModifier);
    QCOMPARE(state.window()->messageBar()->text(), kRestarted);
    // The instance is recorded at the toggle, before it has started.
    QVERIFY(state.share().server());  // recorded before it has started
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    const int port = state.share().serverPort();
    QVERIFY(port > 0);
    QCOMPARE(state._serverUrl(), QString("http://192.168.1.20:%1").arg(port));
    // The port in use is saved, and the listing served on it names the folder's file.
    QCOMPARE(store().value(prefs::kLastUsedPort).toInt(), port);
    QCOMPARE(pelmar::testing::sharedNames(port, kWait), QStringList{"hello.txt"});

    press(_app.get(), Qt::ControlModifier);
    QCOMPARE(state.window()->messageBar()->text(), kStopped);
    QCOMPARE(state.window()->messageBar()->duration(), std::chrono::milliseconds(2000));
    QTRY_VERIFY_WITH_TIMEOUT(!state.share().isServerRunning(), kWait);
    QVERIFY(!state.share().server());
    // The port is kept after the stop, so the next start asks for it first.
    QCOMPARE(state.share().serverPort(), port);

    // A new instance, asking for the previous port first.
    press(_app.get(), Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    QCOMPARE(state.share().serverPort(), port);
    QCOMPARE(pelmar::testing::sharedNames(port, kWait), QStringList{"hello.txt"});
  }

  void takenPreferredPortFallsBackAndIsRemembered() {
    // The squatter holds the remembered port, so the start must fall back to another port, and
    // that new port is saved.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::AnyIPv4));
    const int taken = squatter.serverPort();
    const QString folder = makeFolder("shared", "a.txt");
    remember({{prefs::kHasOpenedBefore, true},
              {prefs::kLastSharedPath, folder},
              {prefs::kLastUsedPort, taken}});
    MainWindowState& state = openStarted();
    QCOMPARE(state.share().serverPort(), taken);

    state._toggleServer();
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    QVERIFY(state.share().serverPort() > 0);
    QVERIFY(state.share().serverPort() != taken);
    QCOMPARE(store().value(prefs::kLastUsedPort).toInt(), state.share().serverPort());
  }

  void secondToggleDuringAStartRepointsTheSameInstance() {
    const QString first = makeFolder("first", "one.txt");
    const QString second = makeFolder("second", "two.txt");
    remember({{prefs::kHasOpenedBefore, true}, {prefs::kLastSharedPath, first}});
    MainWindowState& state = openStarted();

    // A second toggle during a start points the same instance at the new folder and counts as
    // running, instead of stopping it.
    state._toggleServer();
    const std::shared_ptr<LocalServer> instance = state.share().server();
    QVERIFY(instance);
    QVERIFY(!state.share().isServerRunning());  // still starting
    ShareControllerProbe::setFolder(state.share(), second);
    state._toggleServer();
    QCOMPARE(state.share().server(), instance);
    QVERIFY(state.share().isServerRunning());

    QTRY_VERIFY_WITH_TIMEOUT(state.share().serverPort() > 0, kWait);
    QCOMPARE(state.share().server(), instance);
    QVERIFY(state.share().isServerRunning());
    QCOMPARE(pelmar::testing::sharedNames(state.share().serverPort(), kWait),
             QStringList{"two.txt"});
  }

  void secondToggleDuringAStopStopsAgain() {
    const QString folder = makeFolder("shared", "a.txt");
    remember({{prefs::kHasOpenedBefore, true}, {prefs::kLastSharedPath, folder}});
    MainWindowState& state = openStarted();
    state._toggleServer();
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);

    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    // The first toggle begins a stop, but the server counts as running until the stop completes.
    // The second toggle stops again and shows the stop message a second time.
    state._toggleServer();
    QVERIFY(state.share().isServerRunning());  // until the stop completes
    state._toggleServer();
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), kStopped);
    QTRY_VERIFY_WITH_TIMEOUT(!state.share().isServerRunning(), kWait);
    QVERIFY(!state.share().server());
  }

  void serverChangesRebuildTheWindow() {
    const QString folder = makeFolder("shared", "a.txt");
    remember({{prefs::kHasOpenedBefore, true}, {prefs::kLastSharedPath, folder}});
    MainWindowState& state = openStarted();
    state._toggleServer();
    QTRY_VERIFY_WITH_TIMEOUT(state.share().isServerRunning(), kWait);
    QTest::qWait(100);
    QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
    // A refresh with no folder change must not rebuild; pointing the server at another folder
    // must.
    state.share().server()->broadcastRefresh();  // no rebuild: nothing changed in the folder
    state.share().server()->updateSharedPath(
        QFile::encodeName(makeFolder("other", "b.txt")).toStdString());
    QVERIFY(rebuilt.wait(kWait));
  }

  // ---- transient messages and disposal

  void messagesGoAfterTheirTime() {
    MainWindowState& state = openStarted();
    // A message lasts 4000 ms in a bar within 100 px of the page bottom; afterwards the bar hides
    // and its text is cleared.
    state.showMessage(QStringLiteral("Lien copié !"));
    QCOMPARE(state.window()->messageBar()->duration(), std::chrono::milliseconds(4000));
    QVERIFY(state.window()->messageBar()->isVisible());
    const QRect bar = state.window()->messageBar()->geometry();
    QVERIFY(bar.bottom() < state.window()->page()->height() &&
            bar.bottom() > state.window()->page()->height() - 100);
    QTRY_VERIFY_WITH_TIMEOUT(!state.window()->messageBar()->isVisible(), kWait);
    QCOMPARE(state.window()->messageBar()->text(), QString());
  }

  void disposalClosesTheRemoteChannel() {
    QWebSocketServer remote(QStringLiteral("remote"), QWebSocketServer::NonSecureMode);
    QVERIFY(remote.listen(QHostAddress::LocalHost));
    MainWindowState& state = openStarted();
    // Gives the remote browser a live channel to a local WebSocket server; destroying the app must
    // close it, which the peer sees as a disconnect.
    RemoteBrowserProbe::setChannel(state.remote(), std::make_unique<LiveChannel>())
        .open(remote.serverUrl(), std::chrono::milliseconds(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(remote.hasPendingConnections(), kWait);
    // The server hands its end over to the caller.
    const std::unique_ptr<QWebSocket> peer(remote.nextPendingConnection());
    QSignalSpy closed(peer.get(), &QWebSocket::disconnected);
    _app.reset();
    QVERIFY(closed.wait(kWait));
  }

  // ---- the root

  void rootSetsTitleThemeAndLocale() {
    MainWindowState& state = openStarted();
    QCOMPARE(_app->windowTitle(), QString("PelmarTransfert"));
    // Checks the French locale, the page and highlight colours, and that a button added after
    // start-up gets the pointing-hand cursor, polled until it is applied.
    QCOMPARE(QLocale().name(), QString("fr_FR"));
    QCOMPARE(state.window()->page()->palette().color(QPalette::Window), kPageBackground);
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), kThemeGreen);
    QPushButton button(QStringLiteral("Relancer le partage"), state.window()->screen());
    button.show();
    QTRY_COMPARE_WITH_TIMEOUT(button.cursor().shape(), Qt::PointingHandCursor, kWait);
  }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
