/*
 * Drives the engine's C interface from a Qt test. Project fills a pelmar_engine_project from
 * relative paths and an optional entry name and argument list; a project whose application
 * library, assets folder or entry point cannot be found gives no engine. With a usable project,
 * the application library's registrant runs first and its entry point second, and both report
 * through the native plug-in "probe", whose handler appends each message to `probed`. Frames are
 * counted through the engine's next-frame callback, which is set again before each frame the test
 * waits for. `probed` is shared by all tests and emptied by init, so each test sees only its own
 * messages.
 */
#include "pelmar_engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <vector>

namespace {

// Each message the "probe" handler receives, as "method:argument", in the order it came.
std::vector<std::string> probed;

// Handler installed on the "probe" registrar; the user data is not used and every message is
// answered with true.
bool probe(const char* method, const char* argument, void*) {
  probed.push_back(std::string(method) + ":" + argument);
  return true;
}

// Paths are relative and are expected to resolve against the program's folder, since init moves
// the working folder elsewhere. An empty `entry` is what the working tests pass; "other_main" is
// refused.
struct Project {
  std::u16string assets = u"engine_test_data/resources";
  std::u16string icu = u"engine_test_data/icudtl.dat";
  std::u16string library = u"engine_test_data/app.so";
  std::string entry;
  std::vector<const char*> arguments;

  // The struct only borrows pointers into this object's strings and vector, so the Project must
  // stay alive while pelmar_engine_create runs.
  pelmar_engine* create() const {
    pelmar_engine_project project{};
    project.struct_size = sizeof(project);
    // The engine takes UTF-16 paths as uint16_t; char16_t has the same size, so the string's
    // buffer is passed as it is.
    project.assets_path = reinterpret_cast<const uint16_t*>(assets.c_str());
    project.icu_data_path = reinterpret_cast<const uint16_t*>(icu.c_str());
    project.app_library_path = reinterpret_cast<const uint16_t*>(library.c_str());
    project.entry_point = entry.c_str();
    project.entry_point_argc = static_cast<int>(arguments.size());
    // No arguments are passed as a null argv with a count of 0, not as a pointer to an empty
    // vector.
    project.entry_point_argv =
        arguments.empty() ? nullptr : const_cast<const char**>(arguments.data());
    return pelmar_engine_create(&project);
  }
};

// The callback's user data is the int it counts into; each call adds 1.
void countFrame(void* counter) {
  ++*static_cast<int*>(counter);
}

}  // namespace

class EngineTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test, so the message list starts empty each time.
  void init() {
    probed.clear();
    // Relative project paths belong to the program's folder, not to the working folder.
    QDir::setCurrent(QDir::tempPath());
  }

  // Each row breaks one part of the project and keeps the others usable, so a null engine can only
  // come from that part.
  void unusableProjectsGiveNoEngine_data() {
    QTest::addColumn<QString>("assets");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("entry");
    QTest::newRow("no application library") << "engine_test_data/resources"
                                            << "engine_test_data/missing.so"
                                            << "";
    QTest::newRow("no assets folder") << "engine_test_data/none"
                                      << "engine_test_data/app.so"
                                      << "";
    QTest::newRow("no such entry point") << "engine_test_data/resources"
                                         << "engine_test_data/app.so"
                                         << "other_main";
  }

  void unusableProjectsGiveNoEngine() {
    QFETCH(QString, assets);
    QFETCH(QString, library);
    QFETCH(QString, entry);
    Project project;
    project.assets = assets.toStdU16String();
    project.library = library.toStdU16String();
    project.entry = entry.toStdString();
    QVERIFY(project.create() == nullptr);
    // A view controller asked for without an engine is refused as well.
    QVERIFY(pelmar_view_controller_create(100, 100, nullptr) == nullptr);
  }

  void runsRegistrantThenEntryInTheViewAndShowsAtFirstFrame() {
    Project project;
    // A plain, an accented and an empty argument: the report "[--x][é][]" below shows each reached
    // the entry point, the empty one kept as "[]".
    project.arguments = {"--x", "é", ""};
    pelmar_engine* engine = project.create();
    QVERIFY(engine);
    pelmar_plugin_registrar_set_handler(pelmar_engine_plugin_registrar(engine, "probe"), &probe,
                                        nullptr);

    QWidget top;
    top.resize(400, 300);
    // The controller is sized in physical pixels: at 192 DPI the scale is 2, so 400x300 becomes
    // 800x600 and the widget it makes is 400x300 again, as checked below.
    const double scale = pelmar_monitor_dpi(nullptr) / 96.0;
    QCOMPARE(scale, QGuiApplication::primaryScreen()->devicePixelRatio());
    pelmar_view_controller* controller =
        pelmar_view_controller_create(int(400 * scale), int(300 * scale), engine);
    QVERIFY(controller);
    QCOMPARE(pelmar_view_controller_engine(controller), engine);
    pelmar_view* view = pelmar_view_controller_view(controller);
    QVERIFY(view);
    auto* content = static_cast<QWidget*>(pelmar_view_native_window(view));
    QCOMPARE(content->size(), QSize(400, 300));
    content->setParent(&top);

    int frames = 0;
    // The callback is armed before the redraw; the frame is drawn and counted while `top` is still
    // hidden.
    pelmar_engine_set_next_frame_callback(engine, &countFrame, &frames);
    pelmar_view_controller_force_redraw(controller);
    QVERIFY(!top.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(frames, 1, 10000);

    // The entry point hears an absolute assets path built from the program's folder, not from the
    // temporary working folder set in init.
    const std::string assets = QDir(QCoreApplication::applicationDirPath())
                                   .filePath("engine_test_data/resources")
                                   .toStdString();
    QCOMPARE(probed, (std::vector<std::string>{"report:registrant",
                                               "report:entry args=[--x][é][] assets=" + assets}));
    // The application's root label was put inside the view's widget by the entry point.
    auto* root = content->findChild<QLabel*>("engineTestRoot");
    QVERIFY(root);

    // Once shown, a frame on screen calls the callback once more, and only once.
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    pelmar_engine_set_next_frame_callback(engine, &countFrame, &frames);
    pelmar_view_controller_force_redraw(controller);
    QTRY_COMPARE_WITH_TIMEOUT(frames, 2, 10000);
    // No callback is armed for this redraw, so after 200 ms the count must still be 2.
    pelmar_view_controller_force_redraw(controller);
    QTest::qWait(200);
    QCOMPARE(frames, 2);

    intptr_t result = 0;
    QVERIFY(!pelmar_view_controller_handle_window_message(controller, &top, 0x0005, 0, 0, &result));
    pelmar_engine_reload_system_fonts(engine);

    // A QPointer turns null when its widget is deleted, which shows that destroying the controller
    // also deletes the view's widget.
    QPointer<QWidget> watched(content);
    pelmar_view_controller_destroy(controller);
    QVERIFY(watched.isNull());
  }

  // A registrar without a handler is not enough: sending fails before one exists, and a second
  // request for "probe" returns the same registrar.
  void messengerReachesOnlyRegisteredPlugins() {
    pelmar_engine* engine = Project().create();
    QVERIFY(engine);
    pelmar_messenger* messenger = pelmar_engine_messenger(engine);
    QVERIFY(!pelmar_messenger_send(messenger, "probe", "ping", "1"));
    pelmar_plugin_registrar* registrar = pelmar_engine_plugin_registrar(engine, "probe");
    QCOMPARE(pelmar_engine_plugin_registrar(engine, "probe"), registrar);
    pelmar_plugin_registrar_set_handler(registrar, &probe, nullptr);
    QVERIFY(pelmar_messenger_send(messenger, "probe", "ping", "1"));
    QVERIFY(!pelmar_messenger_send(messenger, "other", "ping", "1"));
    // Only the message sent once the handler was set is recorded; the one to "other" reached
    // nothing.
    QCOMPARE(probed, std::vector<std::string>{"ping:1"});
    pelmar_engine_destroy(engine);
  }
};

QTEST_MAIN(EngineTest)
#include "tst_engine.moc"
