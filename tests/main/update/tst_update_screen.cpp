/*
 * Drives the whole application window against a local announcement endpoint and a local installer
 * server, and checks the update screen from the offer through the download and failure to the
 * start of the installer. Each test opens the app through openWith. That function queues the
 * announcement before the app is built, then waits for the update screen. init swaps the
 * platform's process starter and user folders for recording and temporary doubles, records process
 * exits instead of ending, and installs the test publisher key. cleanup destroys the app before
 * the servers and puts the saved services back. Installers come from publish, which serves a
 * signature beside the body unless told not to.
 */
#include "main/update/update_screen.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "api_service/api_service.h"
#include "main/platform/local_address.h"
#include "main/platform/platform_services.h"
#include "main/platform/preferences.h"
#include "main/startup/pelmar_app.h"
#include "main/update/installer_download.h"
#include "main/update/installer_signature.h"
#include "main/update/installer_update.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "main/window/message_bar.h"
#include "support/installer_server.h"
#include "support/test_publisher.h"
#include "support/update_responder.h"

using namespace pelmar;

namespace {

// Timeout for every QTRY wait in this file; the test that runs the real application waits three
// times as long.
constexpr int kWait = 20000;  // generous: the machine may be busy
// The message bar must carry this text after any failed download, whether the transfer stalled or
// the installer was refused.
const QString kFailed = QStringLiteral("Échec du téléchargement de la mise à jour.");
// Status shown while progress is 0, which with no declared length means for the whole download.
const QString kPreparing = QStringLiteral("Préparation du téléchargement...");

// Stands in for the platform's process starter: each requested program is appended to started and
// success is reported without launching anything, so tests count launches by the list's size.
class RecordingStarter final : public ProcessStarter {
 public:
  QStringList started;
  bool startDetached(const QString& program, const QStringList&) override {
    started << program;
    return true;
  }
};

// Answers every folder kind with the same path, so the downloaded installer lands in _dir/tmp,
// where the tests read tmp/setup.exe.
class TemporaryFolder final : public UserFolders {
 public:
  explicit TemporaryFolder(QString path) : _path(std::move(path)) {}
  QString documentsFolder() const override { return _path; }
  QString settingsFolder() const override { return _path; }
  QString temporaryFolder() const override { return _path; }

 private:
  QString _path;
};

// Builds a compact JSON document with a "Version" object holding "version", plus "nom" and
// "UrlTelechargement" only when given. An empty optional leaves the key out, while an empty
// QString writes the key with an empty value; buttonWithoutAnAddressDoesNothing uses both cases.
QByteArray announcement(const std::optional<QString>& name, const QString& version,
                        const std::optional<QString>& address) {
  QJsonObject about{{"version", version}};
  if (name) {
    about.insert("nom", *name);
  }
  if (address) {
    about.insert("UrlTelechargement", *address);
  }
  return QJsonDocument(QJsonObject{{"Version", about}}).toJson(QJsonDocument::Compact);
}

}  // namespace

class UpdateScreenTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<UpdateResponder> _responder;
  std::unique_ptr<InstallerServer> _installers;
  // Reset first in cleanup, while the servers it may still be talking to exist.
  std::unique_ptr<PelmarApp> _app;
  // Non-owning pointer into the RecordingStarter owned by PlatformServices; valid only between
  // init and cleanup.
  RecordingStarter* _starter = nullptr;
  // Holds the real services moved out in init, so that cleanup can move them back.
  PlatformServices _saved;
  // Codes passed to InstallerUpdate::processExit; a successful install shows up as exactly {0}.
  QList<int> _exits;

  // The window started with the announcement given, on its update screen.
  MainWindowState& openWith(const QByteArray& document) {
    // The answer is queued before the app is constructed because start-up queries the endpoint.
    _responder->answer(200, document);
    _app = std::make_unique<PelmarApp>();
    _app->resize(1280, 720);
    _app->show();
    MainWindowState& state = _app->home()->state();
    // QTRY macros return from the enclosing function on failure, so they sit in a void lambda; a
    // failed wait is recorded and openWith still returns the state.
    [&] {
      QTRY_COMPARE_WITH_TIMEOUT(screenName(state), QString("updateScreen"), kWait);
      QTRY_VERIFY_WITH_TIMEOUT(state.window()->screen()->isVisible(), kWait);
    }();
    return state;
  }

  // Empty while the window has no screen, so comparisons against a screen name simply keep
  // retrying.
  static QString screenName(const MainWindowState& state) {
    return state.window()->screen() ? state.window()->screen()->objectName() : QString();
  }

  // Searches by object name inside the current screen only; returns null when there is no screen
  // or no match.
  template <typename T>
  T* child(const MainWindowState& state, const char* name) {
    return state.window()->screen()
               ? state.window()->screen()->findChild<T*>(QString::fromLatin1(name))
               : nullptr;
  }

  // A hidden or missing label yields an empty string, so a status that is not shown never equals
  // kPreparing.
  QString statusOf(const MainWindowState& state) {
    QLabel* status = child<QLabel>(state, "updateStatus");
    return status && status->isVisible() ? status->text() : QString();
  }

  // Saves a grab of the whole window, creating the picture folder first; failing to save fails the
  // test.
  void picture(const char* name) {
    QDir().mkpath(QStringLiteral(PELMAR_PICTURES_DIR));
    QVERIFY(_app->grab().save(QStringLiteral(PELMAR_PICTURES_DIR "/%1.png").arg(name)));
  }

  // An installer at /setup.exe, signed unless told otherwise.
  QString publish(const InstallerServer::Route& route, bool signedToo = true) {
    // The signature is made over route.body with the test publisher, whose public key init
    // installs; refusedInstallerShowsTheFailure passes false so no signature exists.
    if (signedToo) {
      _installers->serve("/setup.exe.sig", {.body = test_publisher::sign(route.body)});
    }
    _installers->serve("/setup.exe", route);
    return _installers->url("/setup.exe");
  }

 private slots:
  // Redirects QStandardPaths to test locations for the whole run.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Preferences are reset and relocated into this test's fresh temporary folder, so no test sees
    // another's settings.
    Preferences::resetForTesting();
    Preferences::setLocation(_dir->filePath("settings/preferences.ini"));
    _responder = std::make_unique<UpdateResponder>();
    ApiService::setEndpointForTesting(_responder->url());
    interfaceLister() = [] {
      return InterfaceAddresses{
          {.name = "eth0", .up = true, .running = true, .addresses = {"192.168.1.20"}}};
    };
    _installers = std::make_unique<InstallerServer>();

    auto& services = PlatformServices::instance();
    // std::exchange installs the recorder and returns the real starter for cleanup to restore.
    _saved.processStarter =
        std::exchange(services.processStarter, std::make_unique<RecordingStarter>());
    // The static_cast holds because the object just installed is a RecordingStarter.
    _starter = static_cast<RecordingStarter*>(services.processStarter.get());
    _saved.userFolders = std::exchange(services.userFolders,
                                       std::make_unique<TemporaryFolder>(_dir->filePath("tmp")));
    // TemporaryFolder only reports the path; the folder itself must exist before downloads write
    // into it.
    QDir().mkpath(_dir->filePath("tmp"));
    _exits.clear();
    // The update flow's process exit is replaced by a recorder, so starting an installer does not
    // end the test run.
    InstallerUpdate::processExit() = [this](int code) { _exits << code; };
    setPublisherKeyForTesting(test_publisher::publicKey());
    // Resets the stall limit to its empty value, undoing the limit
    // progressThenFailureOffersTheUpdateAgain sets.
    InstallerDownload::setStallLimitForTesting({});
  }

  void cleanup() {
    // The app goes first; then the servers, then the platform doubles and the interface lister are
    // put back.
    _app.reset();
    _responder.reset();
    _installers.reset();
    auto& services = PlatformServices::instance();
    services.processStarter = std::move(_saved.processStarter);
    services.userFolders = std::move(_saved.userFolders);
    interfaceLister() = &systemInterfaceAddresses;
  }

  // A "2.0" row is a major update, whose dismiss link is hidden. With no product name the text
  // still shows the default name. The other rows can be dismissed.
  void offeredScreenShowsTheAnnouncement_data() {
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dismissable");
    const QString start = QStringLiteral(
        "Une nouvelle version de PelmarTransfert est disponible. Nouvelle version : ");
    QTest::newRow("1.5") << std::optional<QString>("PelmarTransfert") << "1.5"
                         << start + "\"PelmarTransfert\", \"V1.5\"." << true;
    QTest::newRow("2.0: major") << std::optional<QString>("PelmarTransfert") << "2.0"
                                << start + "\"PelmarTransfert\", \"V2.0\"." << false;
    QTest::newRow("no product name")
        << std::optional<QString>() << "1.2" << start + "\"PelmarTransfert\", \"V1.2\"." << true;
    QTest::newRow("another name") << std::optional<QString>("Pelmar Pro") << "1.0.1"
                                  << start + "\"Pelmar Pro\", \"V1.0.1\"." << true;
  }

  void offeredScreenShowsTheAnnouncement() {
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, version);
    QFETCH(QString, text);
    QFETCH(bool, dismissable);
    MainWindowState& state = openWith(announcement(name, version, "https://example.org/a.exe"));
    QCOMPARE(child<QLabel>(state, "updateTitle")->text(), QString("Nouvelle mise à jour !"));
    QCOMPARE(child<QLabel>(state, "updateText")->text(), text);
    QPushButton* install = child<QPushButton>(state, "updateButton");
    QVERIFY(install->isVisible());
    QVERIFY(install->isEnabled());
    QCOMPARE(install->text(), QString("Mettre à jour"));
    QCOMPARE(install->height(), 48);
    QVERIFY(!child<QWidget>(state, "updateProgress")->isVisible());
    QCOMPARE(child<QLabel>(state, "updateLogo")->size(), QSize(76, 76));

    auto* dismiss = child<QAbstractButton>(state, "dismissLink");
    QCOMPARE(dismiss->isVisible(), dismissable);
    QCOMPARE(dismiss->text(), QString("Ne pas mettre à jour"));
    const QRect corner = dismiss->geometry();
    // The link sits 32 px from the screen's right edge and 24 px from its bottom; right() and
    // bottom() are inclusive, hence the -1. For example, width 1280 with right() at 1247 gives
    // 1280 - 1247 - 1 = 32.
    QCOMPARE(state.window()->screen()->width() - corner.right() - 1, 32);
    QCOMPARE(state.window()->screen()->height() - corner.bottom() - 1, 24);
    if (version == "1.5") {
      picture("update_offered");
      // A phone-sized window: the card scrolls, the link keeps its corner and stays off the button.
      _app->resize(420, 560);
      QTRY_COMPARE_WITH_TIMEOUT(state.window()->screen()->width() - dismiss->geometry().right() - 1,
                                32, kWait);
      QCOMPARE(state.window()->screen()->height() - dismiss->geometry().bottom() - 1, 24);
      // The button's rectangle is mapped into the screen's coordinates so it can be compared with
      // the link's geometry.
      const QRect button(install->mapTo(state.window()->screen(), QPoint(0, 0)), install->size());
      QVERIFY(!button.intersects(dismiss->geometry()));
      picture("update_offered_small");
    }
    if (version == "2.0") {
      picture("update_offered_major");
    }
  }

  // Dismissing clears the announcement. setState forces a new dispatch, and the 100 ms wait shows
  // that the update screen does not come back.
  void dismissLeadsToTheNormalScreensForGood() {
    MainWindowState& state = openWith(announcement("PelmarTransfert", "1.5", std::nullopt));
    QTest::mouseClick(child<QAbstractButton>(state, "dismissLink"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(screenName(state), QString("welcomeScreen"), kWait);
    QVERIFY(!state.update().announcement());
    state.setState();
    QTest::qWait(100);
    QCOMPARE(screenName(state), QString("welcomeScreen"));
  }

  void buttonWithoutAnAddressDoesNothing_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("no address") << announcement("PelmarTransfert", "2.0", std::nullopt);
    QTest::newRow("empty address") << announcement("PelmarTransfert", "2.0", QString());
  }

  void buttonWithoutAnAddressDoesNothing() {
    QFETCH(QByteArray, document);
    MainWindowState& state = openWith(document);
    QWidget* screen = state.window()->screen();
    // Without an address the click must change nothing: no rebuild, no download, and the same
    // screen object stays shown.
    QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
    QTest::mouseClick(child<QPushButton>(state, "updateButton"), Qt::LeftButton);
    // Fixed wait, since the test expects nothing to happen and has no condition to poll for.
    QTest::qWait(200);
    QCOMPARE(rebuilt.count(), 0);
    QVERIFY(!state.update().isDownloading());
    QCOMPARE(state.window()->screen(), screen);
    QVERIFY(child<QPushButton>(state, "updateButton")->isVisible());
  }

  void withoutDeclaredLengthItPreparesUntilTheInstallerStarts() {
    // kHalf is 300 × 1024 = 307,200 bytes, and the body is 614,400 bytes. The server sends no
    // length, sends the first half, then holds until release().
    constexpr qint64 kHalf = qint64{300} * 1024;
    const QByteArray body(2 * kHalf, 'x');
    const QString address = publish({.body = body, .declareLength = false, .sendFirst = kHalf});
    MainWindowState& state = openWith(announcement("PelmarTransfert", "1.5", address));
    QWidget* screen = state.window()->screen();
    QTest::mouseClick(child<QPushButton>(state, "updateButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(state), kPreparing, kWait);
    QVERIFY(!child<QPushButton>(state, "updateButton")->isVisible());
    QVERIFY(!child<QWidget>(state, "dismissLink")->isVisible());
    // Half the file on disk proves bytes arrived while the status still reads "preparing", since
    // with no total length no percentage can be computed.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_dir->filePath("tmp/setup.exe")).size() == kHalf, kWait);
    // Extra time so any late status change would have shown before the checks.
    QTest::qWait(300);
    auto* bar = child<UpdateScreen::ProgressBar>(state, "updateProgressBar");
    // No value while running is the bar's indeterminate mode.
    QCOMPARE(bar->value(), std::nullopt);
    QVERIFY(bar->isRunning());
    QCOMPARE(statusOf(state), kPreparing);
    QCOMPARE(state.update().progress(), 0.0);
    picture("update_preparing");

    // Releasing sends the rest; the signature then verifies, the installer is started once, and
    // the recorded exit is 0.
    _installers->release();
    QTRY_COMPARE_WITH_TIMEOUT(_exits, QList<int>{0}, kWait);
    QCOMPARE(_starter->started.size(), 1);
    QCOMPARE(statusOf(state), kPreparing);
    QCOMPARE(state.window()->screen(), screen);  // the same screen throughout
  }

  void progressThenFailureOffersTheUpdateAgain() {
    // A 3 s stall limit makes the held transfer fail well within kWait.
    InstallerDownload::setStallLimitForTesting(std::chrono::milliseconds(3000));
    // 1,000 bytes with a declared length, of which only 5 are sent before the server holds.
    const QString address = publish({.body = QByteArray(1000, 'x'), .sendFirst = 5});
    MainWindowState& state = openWith(announcement("PelmarTransfert", "1.5", address));
    QWidget* screen = state.window()->screen();
    QPushButton* install = child<QPushButton>(state, "updateButton");
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    QTest::mouseClick(install, Qt::LeftButton);

    // 5 bytes of 1,000: 0 %, with a nearly empty bar.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(state), QString("Téléchargement en cours... 0%"), kWait);
    // 5 / 1000 = 0.005; the status text cuts this down to 0%.
    QCOMPARE(state.update().progress(), 0.005);
    QCOMPARE(child<UpdateScreen::ProgressBar>(state, "updateProgressBar")->value(),
             std::optional<double>(0.005));
    picture("update_downloading");

    // The server stalls: the transfer fails, and the update is offered again.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kWait);
    QCOMPARE(messages.first().first().toString(), kFailed);
    // The failure message stays 4000 ms.
    QCOMPARE(state.window()->messageBar()->duration(), std::chrono::milliseconds(4000));
    QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), kWait);
    QVERIFY(!state.update().isDownloading());
    QCOMPARE(state.update().progress(), 0.005);  // kept until the next try
    QVERIFY(child<QWidget>(state, "dismissLink")->isVisible());
    QVERIFY(!child<QWidget>(state, "updateProgress")->isVisible());
    QCOMPARE(state.window()->screen(), screen);
    // The same button pointer shows the screen was updated in place rather than rebuilt.
    QCOMPARE(child<QPushButton>(state, "updateButton"), install);  // updated, not rebuilt
    picture("update_failed");
    // One pixel near the bottom centre of the 1280×720 window must have exactly this colour after
    // the failure.
    QCOMPARE(_app->grab().toImage().pixelColor(640, 700), QColor::fromRgba(0xFFDC2626));
    QVERIFY(_starter->started.isEmpty());

    // The next try starts over from 0 and replaces the partial file.
    InstallerDownload::setStallLimitForTesting({});
    _installers->serve("/setup.exe", {.body = QByteArray(1000, 'y')});
    _installers->serve("/setup.exe.sig", {.body = test_publisher::sign(QByteArray(1000, 'y'))});
    QTest::mouseClick(install, Qt::LeftButton);
    // Progress is reset to 0 as soon as the click is handled, before any byte arrives.
    QCOMPARE(state.update().progress(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(_exits, QList<int>{0}, kWait);
    QFile saved(_dir->filePath("tmp/setup.exe"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file holds only the new body, so the partial bytes of the first try did not survive.
    QCOMPARE(saved.readAll(), QByteArray(1000, 'y'));
  }

  void refusedInstallerShowsTheFailure() {
    // A 404 page is saved, fails the check, and is never started.
    const QString address = publish({.status = 404, .body = "<html>Not found</html>"}, false);
    MainWindowState& state = openWith(announcement("PelmarTransfert", "2.0", address));
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    QTest::mouseClick(child<QPushButton>(state, "updateButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kWait);
    QCOMPARE(messages.first().first().toString(), kFailed);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(state, "updateButton")->isVisible(), kWait);
    // Version 2.0 is major, so the dismiss link stays hidden even after the failure.
    QVERIFY(!child<QWidget>(state, "dismissLink")->isVisible());  // still major
    QVERIFY(_starter->started.isEmpty());
    QVERIFY(_exits.isEmpty());
  }

  // The real thing: the application starts a signed installer and ends with 0. The installer
  // is a script that writes down how it was started.
  void signedInstallerStartsForRealAndTheApplicationEnds() {
    // Runs the update probe as a child process with an offscreen platform, its temporary folder
    // inside work/tmp and a working folder of its own. The installer is a shell script that
    // records its argument count, working folder, an inherited variable and where its three
    // standard streams point. It writes to a .part file and then renames it, so the test never
    // reads a half-written marker.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    for (const char* folder : {"tmp", "cwd", "settings"}) {
      QVERIFY(QDir(work.path()).mkpath(folder));
    }
    const QString marker = work.filePath("installer-ran.txt");
    const QByteArray script =
        "#!/bin/sh\n"
        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
        "err=$(readlink /proc/$$/fd/2)\n"
        "printf 'args=%s\\npwd=%s\\nmark=%s\\nstreams=%s %s %s\\n' \"$#\" \"$(pwd)\" "
        "\"$PELMAR_PROBE_MARK\" \"$in\" \"$out\" \"$err\" > \"$PELMAR_PROBE_MARKER.part\"\n"
        "mv \"$PELMAR_PROBE_MARKER.part\" \"$PELMAR_PROBE_MARKER\"\n";
    // The script is served, with a signature, as the installer of a 2.0 announcement.
    _responder->answer(200, announcement("PelmarTransfert", "2.0", publish({.body = script})));

    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", work.filePath("tmp"));
    environment.insert("PELMAR_PROBE_MARK", "inherited-42");
    environment.insert("PELMAR_PROBE_MARKER", marker);
    application.setProcessEnvironment(environment);
    application.setWorkingDirectory(work.filePath("cwd"));
    // The probe takes the endpoint and then the settings folder.
    application.start(PELMAR_UPDATE_PROBE,
                      {_responder->url().toString(), work.filePath("settings")});
    // The servers answer from this event loop: wait while it runs.
    QTRY_COMPARE_WITH_TIMEOUT(application.state(), QProcess::NotRunning, 3 * kWait);
    QCOMPARE(application.exitStatus(), QProcess::NormalExit);
    // Exit code 0 is the application's own end after the installer has started; 3 or 4 would mean
    // a failure message or a timeout.
    QCOMPARE(application.exitCode(), 0);

    // The installer runs on its own and may write its marker after the application has ended,
    // hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kWait);
    QFile ran(marker);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts);
    // No arguments, our working folder and environment, none of our streams.
    QCOMPARE(lines,
             QStringList({"args=0", "pwd=" + QFileInfo(work.filePath("cwd")).canonicalFilePath(),
                          "mark=inherited-42", "streams=/dev/null /dev/null /dev/null"}));
  }

  // Percentages are truncated, so 0.999 reads 99% and not 100%. Exactly 0 shows the preparing text
  // rather than 0%.
  void statusTextCutsTowardZero_data() {
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << kPreparing;
    QTest::newRow("0.005") << 0.005 << "Téléchargement en cours... 0%";
    QTest::newRow("0.5") << 0.5 << "Téléchargement en cours... 50%";
    QTest::newRow("0.999") << 0.999 << "Téléchargement en cours... 99%";
    QTest::newRow("1") << 1.0 << "Téléchargement en cours... 100%";
  }

  void statusTextCutsTowardZero() {
    QFETCH(double, progress);
    QFETCH(QString, text);
    QCOMPARE(UpdateScreen::status(progress), text);
  }
};

QTEST_MAIN(UpdateScreenTest)
#include "tst_update_screen.moc"
