/*
 * Runs the built program as a child process and checks what it prints and how it ends. install
 * copies the program, under a fixed name, and the engine library into a fresh temporary folder,
 * and, when an application library is given, lays it out as data/app.so beside an empty
 * data/resources. Each test points XDG_RUNTIME_DIR at a folder of its own, so a run meets another
 * running copy only when the test starts one. The offscreen platform, given a screen file, sets
 * the screen size, and ENGINE_TEST_APP_CLOSE_WHEN_SHOWN makes the test application report its
 * window and close it so the program ends by itself. The last test starts the program from where
 * the build put it, with the real application.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// Upper bound, in milliseconds, for each wait on a start, an end or some output.
constexpr int kWait = 30000;

// True once the program has put its own handler on SIGTERM, so that the signal closes the
// window instead of killing the process.
bool catchesTerminate(qint64 pid) {
  // The kernel lists in this file the signals the process catches, as a hexadecimal mask; it
  // cannot be opened once the process is gone, which counts as not caught.
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
    // Bit n-1 stands for signal n: SIGTERM is 15, so the bit tested is 14, a value of 0x4000.
    return mask & (quint64(1) << (SIGTERM - 1));
  }
  return false;
}

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private:
  // The program and the engine in a fresh folder, with `app` as data/app.so when given.
  QString install(const QTemporaryDir& dir, const QString& app) {
    // The engine library keeps its own file name beside the program; data/resources is made even
    // though it stays empty, so that the assets folder exists.
    const QString program = dir.filePath("pelmar_transfert_local");
    QFile::copy(PELMAR_PROGRAM, program);
    QFile::copy(PELMAR_ENGINE_LIBRARY, dir.filePath(QFileInfo(PELMAR_ENGINE_LIBRARY).fileName()));
    if (!app.isEmpty()) {
      QDir().mkpath(dir.filePath("data/resources"));
      QFile::copy(app, dir.filePath("data/app.so"));
    }
    return program;
  }

 private slots:
  // The window keeps its size where the screen's work area holds it, and is clamped to the
  // work area otherwise.
  void startsTheApplicationFromItsDataFolderAndEndsWithZero_data() {
    // Worked rows: 1920x1080 keeps 1280x720; 1024x600 clamps both sides to 1024x600; 400x800
    // clamps only the width, giving 400x720, since 800 holds the height.
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << "1280x720";
    QTest::newRow("1280x720: moved inside") << QSize(1280, 720) << "1280x720";
    QTest::newRow("1024x600") << QSize(1024, 600) << "1024x600";
    QTest::newRow("400x800") << QSize(400, 800) << "400x720";
  }

  void startsTheApplicationFromItsDataFolderAndEndsWithZero() {
    QFETCH(QSize, screen);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    // The program is started from this other folder, so finding data/ proves it looks beside
    // itself, not in the working folder.
    QTemporaryDir elsewhere;
    const QString program = install(dir, PELMAR_TEST_APP_LIBRARY);
    QFile config(dir.filePath("screens.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // One screen at the origin with 96 DPI and a pixel ratio of 1, so the reported window size is
    // in the same units as the screen size.
    config.write(QStringLiteral(R"({"screens":[{"name":"s","x":0,"y":0,"width":%1,"height":%2,)"
                                R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                     .arg(screen.width())
                     .arg(screen.height())
                     .toUtf8());
    config.close();

    QProcess process;
    process.setWorkingDirectory(elsewhere.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    environment.insert("XDG_RUNTIME_DIR", dir.path());  // no other running copy to hand over to
    // Makes the test application report its window and close it, so the program ends with no
    // signal sent.
    environment.insert("ENGINE_TEST_APP_CLOSE_WHEN_SHOWN", "1");
    process.setProcessEnvironment(environment);
    // Accented and empty arguments must reach the entry point unchanged, as "[un][été][]" below
    // shows.
    process.start(program, {"un", "été", ""});
    QVERIFY(process.waitForFinished(kWait));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString assets = QDir(dir.path()).filePath("data/resources");
    // Empty lines are dropped; the three reports must come in this order: registrant, entry point
    // with its arguments and absolute assets path, then the shown window.
    QCOMPARE(out.split('\n', Qt::SkipEmptyParts),
             (QStringList{"registrant", "entry args=[un][été][] assets=" + assets,
                          "shown title=Beta PelmarTransfert - local size=" + shown}));
  }

  // No data folder gives no application, so the program reports that it has no view controller and
  // ends with 1.
  void withoutItsDataFolderEndsWithOne() {
    QTemporaryDir dir;
    const QString program = install(dir, {});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    process.setProcessEnvironment(environment);
    process.start(program, {});
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(process.readAllStandardError())
                .contains("Failed to create view controller.\n"));
  }

  // A second start brings the first copy forward and ends with 0 without starting the engine;
  // a copy that died leaves nothing that stops the next start.
  void aSecondStartHandsOverToTheRunningCopy() {
    // `start` waits only for the process to be running; `runs` reads standard output until the
    // entry point has reported or the process has ended, then requires it to be still running.
    QTemporaryDir dir;
    QTemporaryDir runtime;
    // The runtime folder is given owner-only rights, as a per-user runtime folder has.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString program = install(dir, PELMAR_TEST_APP_LIBRARY);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    auto start = [&](QProcess& process) {
      process.setProcessEnvironment(environment);
      process.start(program, {});
      QVERIFY(process.waitForStarted(kWait));
    };
    auto runs = [](QProcess& process) {
      QByteArray out;
      QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("entry args=") ||
                                   process.state() != QProcess::Running,
                               kWait);
      QCOMPARE(process.state(), QProcess::Running);
    };

    QProcess first;
    start(first);
    runs(first);

    QProcess second;
    start(second);
    QVERIFY(second.waitForFinished(kWait));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The second copy printed nothing, not even "registrant", so it never started the engine.
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    // kill sends SIGKILL, so the first copy ends without tidying the runtime folder; the third
    // start must still become the running copy.
    first.kill();
    QVERIFY(first.waitForFinished(kWait));
    QProcess third;
    start(third);
    runs(third);
    // terminate sends SIGTERM, which the program handles by closing its window and ending with 0.
    third.terminate();
    QVERIFY(third.waitForFinished(kWait));
    QCOMPARE(third.exitCode(), 0);
  }

  void theRealApplicationRunsAndClosesWithZero() {
    // HOME and the configuration folder are temporary, so the real application's settings are
    // written there.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    process.setProcessEnvironment(environment);
    process.start(PELMAR_PROGRAM, {"ignored"});
    QVERIFY(process.waitForStarted(kWait));
    // Until the program catches SIGTERM, the terminate below would kill it instead of letting it
    // close, and the exit status would not be a normal exit.
    QTRY_VERIFY_WITH_TIMEOUT(catchesTerminate(process.processId()), kWait);
    // Start-up ends once the update check has answered or given up.
    QTRY_VERIFY_WITH_TIMEOUT(process.bytesAvailable() > 0 || process.state() != QProcess::Running,
                             kWait);
    // If the program ended during start-up, its standard error is shown as the failure message.
    QVERIFY2(process.state() == QProcess::Running,
             qPrintable(QString::fromUtf8(process.readAllStandardError())));
    process.terminate();
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(!out.contains("failed to register"), qPrintable(out));
  }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
