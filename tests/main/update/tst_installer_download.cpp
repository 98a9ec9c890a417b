/*
 * Tests InstallerDownload and InstallerUpdate against an InstallerServer on loopback. An update
 * saves the file into a temporary folder and checks it against the signature served at the same
 * path plus ".sig", using the test publisher's key. It then starts a copy from a private
 * pelmar-installer-* folder through the platform's ProcessStarter and calls the process-exit hook.
 * init() swaps in a RecordingStarter and an exit hook that records codes, so a successful run ends
 * with _exits equal to {0}. Also covered: naming the target after the address, progress reports
 * and each Failure kind.
 */
#include "main/update/installer_download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "main/platform/platform_services.h"
#include "main/update/installer_signature.h"
#include "main/update/installer_update.h"
#include "support/installer_server.h"
#include "support/test_publisher.h"

using namespace pelmar;
using Failure = InstallerUpdate::Failure;

// QTest data columns can hold only registered metatypes.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(InstallerUpdate::Failure)

namespace {

constexpr int kWait = 20000;  // generous: the machine may be busy

// Records every start request. accept sets the reply, so false makes starting fail.
class RecordingStarter final : public ProcessStarter {
 public:
  QList<std::pair<QString, QStringList>> started;
  bool accept = true;
  bool startDetached(const QString& program, const QStringList& arguments) override {
    started.append({program, arguments});
    return accept;
  }
};

// Random content, so any misplaced or lost byte in the saved or copied file shows as a mismatch.
QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& byte : bytes) {
    byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  }
  return bytes;
}

// A missing file gives a marker text, so it never compares equal to an expected body, not even an
// empty one.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class InstallerDownloadTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> _temporary;
  std::unique_ptr<InstallerServer> _server;
  RecordingStarter* _starter = nullptr;
  std::unique_ptr<ProcessStarter> _savedStarter;
  QList<int> _exits;

  // Collects what an update reports through its callbacks, which write into it through a pointer.
  struct Run {
    QList<double> progress;
    std::optional<Failure> failure;
    std::unique_ptr<InstallerUpdate> update;
  };

  // Runs an update of `address` until it fails or ends the (pretend) application.
  std::unique_ptr<Run> install(const QString& address, bool wait = true) {
    auto run = std::make_unique<Run>();
    // The callbacks capture the heap Run, not the unique_ptr. Returning run moves the pointer, but
    // the Run itself stays where it is.
    Run* raw = run.get();
    run->update = std::make_unique<InstallerUpdate>(
        address, _temporary->path(),
        InstallerUpdate::Callbacks{.progress = [raw](double share) { raw->progress << share; },
                                   .failed = [raw](Failure failure) { raw->failure = failure; }});
    run->update->start();
    if (wait) {
      finish(*run);
    }
    return run;
  }

  // A run ends either through the failed callback or through the exit hook that follows a start.
  void finish(const Run& run) { QTRY_VERIFY_WITH_TIMEOUT(run.failure || !_exits.isEmpty(), kWait); }

  // An installer at /files/<name> with its signature beside it.
  QString publish(const QByteArray& name, const QByteArray& body,
                  InstallerServer::Route route = {}) {
    // Keeps the caller's other route settings and fills in only the body.
    route.body = body;
    _server->serve("/files/" + name, route);
    // The signature is made over exactly this body, so the check passes unless the row changes
    // something.
    _server->serve("/files/" + name + ".sig", {.body = test_publisher::sign(body)});
    return _server->url("/files/" + name);
  }

  // The private folders made for starting. A successful start leaves exactly one, and a refused
  // check leaves none.
  QStringList privateFolders() const {
    return QDir(_temporary->path()).entryList({"pelmar-installer-*"}, QDir::Dirs);
  }

 private slots:
  void init() {
    _temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(_temporary->isValid());
    _server = std::make_unique<InstallerServer>();
    _starter = new RecordingStarter;
    // The services now own the RecordingStarter, and _starter only points at it. cleanup() puts
    // the saved starter back.
    _savedStarter = std::exchange(PlatformServices::instance().processStarter,
                                  std::unique_ptr<ProcessStarter>(_starter));
    _exits.clear();
    // Records the exit code instead of ending the test process.
    InstallerUpdate::processExit() = [this](int code) { _exits << code; };
    const QByteArray key = test_publisher::publicKey();
    // Without the key file from the build, every signature check would fail, so the test stops
    // here.
    QVERIFY(!key.isEmpty());
    setPublisherKeyForTesting(key);
    // brokenTransfersFail shortens the stall limit, so it is set again before every test.
    InstallerDownload::setStallLimitForTesting({});
  }

  void cleanup() {
    PlatformServices::instance().processStarter = std::move(_savedStarter);
    _server.reset();
  }

  void fileNameFollowsTheAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<std::optional<QString>>("name");
    const std::optional<QString> fallback = QStringLiteral("update_installer.exe");
    QTest::newRow("file") << "https://h/dl/setup.exe" << std::optional<QString>("setup.exe");
    QTest::newRow("escapes") << "https://h/My%20Setup%C3%A9.exe"
                             << std::optional<QString>("My Setupé.exe");
    QTest::newRow("query left out") << "https://h/get?file=a.exe" << std::optional<QString>("get");
    QTest::newRow("no path") << "https://h" << fallback;
    QTest::newRow("only a slash") << "https://h/" << fallback;
    QTest::newRow("escaped slash") << "https://h/a%2Fb.exe" << fallback;
    QTest::newRow("escaped backslash") << "https://h/a%5Cb.exe" << fallback;
    // A trailing slash, a decoded dot-dot or a decoded NUL gives no name at all, which later makes
    // the download fail as File.
    QTest::newRow("folder") << "https://h/downloads/" << std::optional<QString>();
    QTest::newRow("escaped dot-dot") << "https://h/a/%2E%2E" << std::optional<QString>();
    QTest::newRow("escaped nul") << "https://h/a%00.exe" << std::optional<QString>();
  }

  void fileNameFollowsTheAddress() {
    QFETCH(QString, address);
    QFETCH(std::optional<QString>, name);
    QCOMPARE(InstallerDownload::fileNameFor(QUrl(address)), name);
  }

  void targetIsJoinedWithThePlatformSeparator() {
#ifdef Q_OS_WIN
    QCOMPARE(InstallerDownload::joinPath("C:\\Temp", "a.exe"), QString("C:\\Temp\\a.exe"));
#else
    QCOMPARE(InstallerDownload::joinPath("/tmp", "a.exe"), QString("/tmp/a.exe"));
#endif
  }

  void signedInstallerIsCheckedThenStartedFromItsPrivateCopy_data() {
    QTest::addColumn<bool>("declareLength");
    QTest::newRow("declared length") << true;
    QTest::newRow("no declared length") << false;
  }

  void signedInstallerIsCheckedThenStartedFromItsPrivateCopy() {
    QFETCH(bool, declareLength);
    // Several pieces' worth, so the body arrives in more than one piece.
    const QByteArray body = randomBytes(qsizetype{3} * 1024 * 1024 + 17);
    // Without a declared length no share can be computed, so no progress is reported, as checked
    // at the end.
    const QString address = publish("setup.exe", body, {.declareLength = declareLength});
    const auto run = install(address);

    QCOMPARE(run->failure, std::nullopt);
    QCOMPARE(_exits, QList<int>{0});
    // The download lands in the temporary folder under the name taken from the address.
    const QString target = QDir(_temporary->path()).filePath("setup.exe");
    QCOMPARE(run->update->targetPath(), target);
    QVERIFY(contentOf(target) == body);
    QCOMPARE(_starter->started.size(), 1);
    const auto& [program, arguments] = _starter->started.first();
    // What starts is a separate copy, not the downloaded file itself, and it gets no arguments.
    QVERIFY(arguments.isEmpty());
    // What starts is the checked copy, in a folder of its own that only we can reach.
    QVERIFY(program != target);
    QCOMPARE(QFileInfo(program).fileName(), QString("setup.exe"));
    QVERIFY(contentOf(program) == body);
    QCOMPARE(privateFolders().size(), 1);
    const QFileInfo folder(QFileInfo(program).absolutePath());
    // The private folder grants nothing to group or others.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFileDevice::Permissions());
    QVERIFY(QFileInfo(program).isExecutable());

    if (declareLength) {
      QVERIFY(!run->progress.isEmpty());
      QCOMPARE(run->progress.last(), 1.0);
      QVERIFY(std::is_sorted(run->progress.begin(), run->progress.end()));
      // The first report comes only after some bytes have arrived.
      QVERIFY(run->progress.first() > 0);
    } else {
      QVERIFY(run->progress.isEmpty());
    }
  }

  void progressIsTheShareOfTheDeclaredLength() {
    const QByteArray body = randomBytes(1000);
    // The server sends 5 of the 1000 bytes and then waits. That gives one report of 5 / 1000 =
    // 0.005 until release().
    const QString address = publish("setup.exe", body, {.sendFirst = 5});
    const auto run = install(address, false);
    QTRY_COMPARE_WITH_TIMEOUT(run->progress, QList<double>{0.005}, kWait);
    _server->release();
    finish(*run);
    QCOMPARE(_exits, QList<int>{0});
    QCOMPARE(run->progress.last(), 1.0);
  }

  void progressIsReportedAFewTimesASecondAtMost() {
    // 24 MiB takes long enough to span several report intervals.
    const QByteArray body = randomBytes(qsizetype{24} * 1024 * 1024);
    const QString address = publish("big.exe", body);
    QElapsedTimer clock;
    clock.start();
    const auto run = install(address);
    const qint64 elapsed = clock.elapsed();
    // The bound allows one report per interval elapsed plus two. For example, a 1000 ms run with a
    // 250 ms interval would allow 1000 / 250 + 2 = 6.
    QCOMPARE(_exits, QList<int>{0});
    // One report now, then one per pause at most, and the last count at the end.
    QVERIFY2(run->progress.size() <= elapsed / InstallerDownload::kProgressInterval.count() + 2,
             qPrintable(QString("%1 reports in %2 ms").arg(run->progress.size()).arg(elapsed)));
  }

  void refusedBySignatureCheck_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signedBody");  // empty: no signature file
    QTest::addColumn<bool>("withKey");
    const QByteArray installer = "#!/bin/sh\necho installed\n";
    QByteArray changed = installer;
    // One byte is changed after signing, so the signature made over the original no longer
    // matches.
    changed[12] = 'X';
    QTest::newRow("one byte changed") << 200 << changed << installer << true;
    QTest::newRow("no signature file") << 200 << installer << QByteArray() << true;
    // An empty publisher key stands for a build without one. Even a correct signature must then be
    // refused.
    QTest::newRow("no publisher key in the build") << 200 << installer << installer << false;
    // An error page with no signature file must end as a signature failure too.
    QTest::newRow("404 page") << 404 << QByteArray("<html><body>Not found</body></html>")
                              << QByteArray() << true;
  }

  void refusedBySignatureCheck() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signedBody);
    QFETCH(bool, withKey);
    if (!withKey) {
      setPublisherKeyForTesting(QByteArray());
    }
    _server->serve("/setup.exe", {.status = status, .body = body});
    if (!signedBody.isEmpty()) {
      _server->serve("/setup.exe.sig", {.body = test_publisher::sign(signedBody)});
    }
    const auto run = install(_server->url("/setup.exe"));
    QCOMPARE(run->failure, std::optional<Failure>(Failure::Signature));
    // Saved whatever came, status or not; checked; never started.
    QVERIFY(contentOf(QDir(_temporary->path()).filePath("setup.exe")) == body);
    // The file is saved whatever the status, but it is never started and the exit hook never runs.
    QVERIFY(_starter->started.isEmpty());
    QVERIFY(_exits.isEmpty());
    // A refused file never gets a private copy.
    QVERIFY(privateFolders().isEmpty());
  }

  void brokenTransfersFail_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<qint64>("sendFirst");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<InstallerUpdate::Failure>("failure");
    QTest::addColumn<QByteArray>("left");  // what stays in the file
    // The server sends 500 of 1000 bytes and then closes, so 500 bytes stay in the file.
    QTest::newRow("cut half-way") << QByteArray("/a.exe") << qint64(500) << true
                                  << Failure::Transfer << QByteArray(500, 'i');
    // The server sends 5 bytes and then goes silent until the stall limit ends the transfer.
    QTest::newRow("stalled") << QByteArray("/a.exe") << qint64(5) << false << Failure::Transfer
                             << QByteArray(5, 'i');
    // A path ending in a slash gives no file name, so the update fails before any request.
    QTest::newRow("folder") << QByteArray("/downloads/") << qint64(-1) << false << Failure::File
                            << QByteArray();
  }

  void brokenTransfersFail() {
    QFETCH(QByteArray, path);
    QFETCH(qint64, sendFirst);
    QFETCH(bool, cut);
    QFETCH(InstallerUpdate::Failure, failure);
    QFETCH(QByteArray, left);
    // A 400 ms stall limit keeps the "stalled" row short.
    InstallerDownload::setStallLimitForTesting(std::chrono::milliseconds(400));
    _server->serve(path, {.body = QByteArray(1000, 'i'), .sendFirst = sendFirst, .cutThere = cut});
    const auto run = install(_server->url(path));
    QCOMPARE(run->failure, std::optional<Failure>(failure));
    QVERIFY(_starter->started.isEmpty());
    const QStringList files = QDir(_temporary->path()).entryList(QDir::Files);
    if (left.isEmpty()) {
      QVERIFY(files.isEmpty());
      QCOMPARE(_server->requests(path), 0);  // an address naming a folder is not even asked
    } else {
      // The partial file stays where it was written.
      QCOMPARE(files, QStringList{"a.exe"});
      QCOMPARE(contentOf(QDir(_temporary->path()).filePath("a.exe")), left);
    }
  }

  void unusableAddressesFail_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<InstallerUpdate::Failure>("failure");
    // No scheme, so this is not a usable address.
    QTest::newRow("not an address") << "setup.exe" << Failure::BadAddress;
    QTest::newRow("unsupported scheme") << "ftp://127.0.0.1/setup.exe" << Failure::BadAddress;
    // Binds a free port and then closes it, so nothing listens there and the connection is
    // refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QString closed = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(probe.serverPort());
    probe.close();
    QTest::newRow("nobody listening") << closed << Failure::Transfer;
  }

  void unusableAddressesFail() {
    QFETCH(QString, address);
    QFETCH(InstallerUpdate::Failure, failure);
    const auto run = install(address);
    QCOMPARE(run->failure, std::optional<Failure>(failure));
  }

  void escapedNameIsDecodedAndAnEarlierFileReplaced() {
    // Leaves an earlier 5000-byte file under the decoded name. The new body is 17 bytes, so any
    // leftover bytes would show that the file was appended to rather than replaced.
    const QString target = QDir(_temporary->path()).filePath("My Setup.exe");
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(5000, 'o'));
    earlier.close();
    const QByteArray body = "#!/bin/sh\nexit 0\n";
    const auto run = install(publish("My%20Setup.exe", body));
    QCOMPARE(_exits, QList<int>{0});
    QVERIFY(contentOf(target) == body);
  }

  void installerThatCannotStartFails() {
    // The start request is made once and refused, which must end as Failure::Start with no exit.
    _starter->accept = false;
    const auto run = install(publish("setup.exe", "#!/bin/sh\n"));
    QCOMPARE(run->failure, std::optional<Failure>(Failure::Start));
    QCOMPARE(_starter->started.size(), 1);
    QVERIFY(_exits.isEmpty());
  }
};

QTEST_MAIN(InstallerDownloadTest)
#include "tst_installer_download.moc"
