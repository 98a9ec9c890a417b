// The engine: owns the toolkit's application object, loads the application library, runs its
// plug-in registrant and entry point inside a view, and answers the host's calls.
#include "pelmar_engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellscalingapi.h>
#else
#include <fontconfig/fontconfig.h>
#endif

#include "app_library.h"
#include "engine_view.h"
#include "pelmar_engine/app_interface.h"

using pelmar::engine::AppLibrary;
using pelmar::engine::EngineView;

struct pelmar_plugin_registrar {
  pelmar_plugin_handler handler = nullptr;
  void* userData = nullptr;
};

struct pelmar_messenger {
  pelmar_engine* engine = nullptr;
};

struct pelmar_engine {
  AppLibrary library;
  pelmar_app_registrant_fn registrant = nullptr;
  pelmar_app_entry_fn entry = nullptr;
  QByteArray assetsPath;
  std::vector<std::string> arguments;
  std::map<std::string, std::unique_ptr<pelmar_plugin_registrar>> registrars;
  pelmar_messenger messenger;
  pelmar_app_host host{};
  QPointer<EngineView> view;
  void (*nextFrame)(void*) = nullptr;
  void* nextFrameData = nullptr;
  bool started = false;
};

struct pelmar_view_controller {
  std::unique_ptr<pelmar_engine> engine;
  QPointer<EngineView> view;
  // The host's window that the view's window was put into, as the toolkit knows it.
  std::unique_ptr<QWindow> nativeParent;
};

namespace {

QApplication* ensureApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
  if (QCoreApplication::instance()) return nullptr;  // a non-widget application: unusable
  // The toolkit keeps references to these for the life of the application object. The object
  // itself lives until the process ends: destroyed among the static objects at exit, it would
  // outlive the toolkit's own state that it tears down.
  static int argc = 1;
  static char name[] = "pelmar_transfert_local";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return application;
}

QString fromUtf16(const uint16_t* text) {
  if (!text) return {};
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text));
}

// Relative project paths belong to the program's folder, whatever the working folder is.
QString resolve(const QString& path) {
  if (path.isEmpty()) return {};
  const QString normal = QDir::fromNativeSeparators(path);
  if (QFileInfo(normal).isAbsolute()) return QDir::cleanPath(normal);
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + normal);
}

pelmar_plugin_registrar* findHandler(pelmar_engine* engine, const char* name) {
  if (!engine || !name) return nullptr;
  auto it = engine->registrars.find(name);
  if (it == engine->registrars.end() || !it->second->handler) return nullptr;
  return it->second.get();
}

void hostShowRoot(void* context, void* rootWidget) {
  auto* engine = static_cast<pelmar_engine*>(context);
  if (engine->view) engine->view->setRoot(static_cast<QWidget*>(rootWidget));
}

bool hostHasNativePlugin(void* context, const char* name) {
  return findHandler(static_cast<pelmar_engine*>(context), name) != nullptr;
}

bool hostSendToNativePlugin(void* context, const char* name, const char* method,
                            const char* argument) {
  auto* engine = static_cast<pelmar_engine*>(context);
  return pelmar_messenger_send(&engine->messenger, name, method, argument);
}

// Runs on the first turn of the event loop after the view exists, so that the host has
// registered its native plug-ins before the application looks for them.
void startApplication(pelmar_engine* engine) {
  if (engine->started || !engine->view) return;
  engine->started = true;
  engine->host.struct_size = sizeof(pelmar_app_host);
  engine->host.context = engine;
  engine->host.assets_path = engine->assetsPath.constData();
  engine->host.show_root = &hostShowRoot;
  engine->host.has_native_plugin = &hostHasNativePlugin;
  engine->host.send_to_native_plugin = &hostSendToNativePlugin;

  std::vector<const char*> argv;
  for (const auto& argument : engine->arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  engine->registrant(&engine->host);
  engine->entry(&engine->host, static_cast<int>(engine->arguments.size()), argv.data());
}

}  // namespace

extern "C" {

pelmar_engine* pelmar_engine_create(const pelmar_engine_project* project) {
  if (!project || project->struct_size < sizeof(pelmar_engine_project)) return nullptr;
  if (!ensureApplication()) return nullptr;

  const QString assets = resolve(fromUtf16(project->assets_path));
  const QString library = resolve(fromUtf16(project->app_library_path));
  if (assets.isEmpty() || !QFileInfo(assets).isDir()) {
    std::cerr << "Engine: assets folder not found: " << assets.toStdString() << std::endl;
    return nullptr;
  }

  auto engine = std::make_unique<pelmar_engine>();
  engine->messenger.engine = engine.get();
  engine->assetsPath = assets.toUtf8();
  if (const QString error = engine->library.load(library); !error.isEmpty()) {
    std::cerr << "Engine: " << error.toStdString() << std::endl;
    return nullptr;
  }
  const char* entryName = project->entry_point && *project->entry_point
                              ? project->entry_point
                              : PELMAR_APP_DEFAULT_ENTRY_SYMBOL;
  engine->registrant = reinterpret_cast<pelmar_app_registrant_fn>(
      engine->library.symbol(PELMAR_APP_REGISTRANT_SYMBOL));
  engine->entry = reinterpret_cast<pelmar_app_entry_fn>(engine->library.symbol(entryName));
  if (!engine->registrant || !engine->entry) {
    std::cerr << "Engine: " << library.toStdString() << " has no entry point " << entryName
              << std::endl;
    return nullptr;
  }
  for (int i = 0; i < project->entry_point_argc && project->entry_point_argv; ++i) {
    const char* argument = project->entry_point_argv[i];
    engine->arguments.emplace_back(argument ? argument : "");
  }
  return engine.release();
}

void pelmar_engine_destroy(pelmar_engine* engine) {
  delete engine;
}

pelmar_messenger* pelmar_engine_messenger(pelmar_engine* engine) {
  return engine ? &engine->messenger : nullptr;
}

void pelmar_engine_reload_system_fonts(pelmar_engine* engine) {
  if (!engine) return;
#if !defined(_WIN32)
  FcInitBringUptoDate();
#endif
  // Widgets resolve their fonts again and lay their text out anew on this event.
  for (QWidget* widget : QApplication::allWidgets()) {
    QEvent changed(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(widget, &changed);
  }
  if (engine->view) engine->view->update();
}

void pelmar_engine_set_next_frame_callback(pelmar_engine* engine, void (*callback)(void*),
                                           void* userData) {
  if (!engine) return;
  engine->nextFrame = callback;
  engine->nextFrameData = userData;
  if (!engine->view) return;
  if (!callback) {
    engine->view->setNextFrameCallback(nullptr);
    return;
  }
  engine->view->setNextFrameCallback([callback, userData] { callback(userData); });
}

pelmar_plugin_registrar* pelmar_engine_plugin_registrar(pelmar_engine* engine, const char* name) {
  if (!engine || !name) return nullptr;
  auto& slot = engine->registrars[name];
  if (!slot) slot = std::make_unique<pelmar_plugin_registrar>();
  return slot.get();
}

pelmar_view_controller* pelmar_view_controller_create(int width, int height,
                                                      pelmar_engine* engine) {
  std::unique_ptr<pelmar_engine> owned(engine);
  if (!owned || width < 0 || height < 0) return nullptr;
  QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QSize logical(qRound(width / ratio), qRound(height / ratio));

  auto controller = std::make_unique<pelmar_view_controller>();
  controller->view = new EngineView(logical);
  owned->view = controller->view;
  if (owned->nextFrame) {
    pelmar_engine_set_next_frame_callback(owned.get(), owned->nextFrame, owned->nextFrameData);
  }
  pelmar_engine* raw = owned.get();
  controller->engine = std::move(owned);
  QMetaObject::invokeMethod(
      controller->view, [raw] { startApplication(raw); }, Qt::QueuedConnection);
  return controller.release();
}

void pelmar_view_controller_destroy(pelmar_view_controller* controller) {
  if (!controller) return;
  delete controller->view;  // the application's widgets go with it
  delete controller;        // and then the host's window as the toolkit knew it
}

pelmar_engine* pelmar_view_controller_engine(pelmar_view_controller* controller) {
  return controller ? controller->engine.get() : nullptr;
}

pelmar_view* pelmar_view_controller_view(pelmar_view_controller* controller) {
  if (!controller || !controller->view) return nullptr;
  return reinterpret_cast<pelmar_view*>(controller->view.data());
}

namespace {

// The host puts the view's window into its own with SetParent, which the toolkit does not
// see: until it is told of that parent, it keeps the view a hidden top-level window that it
// never paints. Told, it turns the window into a child (its style, its visibility) and shows
// it with the host's window.
void adoptNativeParent(pelmar_view_controller* controller) {
#if defined(_WIN32)
  EngineView* view = controller->view;
  if (!view || !view->windowHandle()) return;
  // GetParent names only a child's parent: the view's window is not a child yet.
  HWND parent = GetAncestor(reinterpret_cast<HWND>(view->winId()), GA_PARENT);
  if (!parent || parent == GetDesktopWindow()) return;
  if (controller->nativeParent &&
      reinterpret_cast<HWND>(controller->nativeParent->winId()) == parent)
    return;
  std::unique_ptr<QWindow> foreign(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
  if (!foreign) return;
  view->windowHandle()->setParent(foreign.get());
  // The earlier parent goes only now that the view's window is no longer its child.
  controller->nativeParent = std::move(foreign);
  view->show();
#else
  (void)controller;
#endif
}

}  // namespace

void pelmar_view_controller_force_redraw(pelmar_view_controller* controller) {
  if (!controller || !controller->view) return;
  adoptNativeParent(controller);
  controller->view->forceRedraw();
}

bool pelmar_view_controller_handle_window_message(pelmar_view_controller* controller,
                                                  pelmar_native_window /*window*/,
                                                  uint32_t /*message*/, uintptr_t /*wparam*/,
                                                  intptr_t /*lparam*/, intptr_t* /*result*/) {
  // The toolkit delivers input, resizing and focus to the view itself; no message of the
  // top-level window needs the engine first. A host that re-parented the view without asking
  // for a redraw still gets it adopted here.
  if (controller) adoptNativeParent(controller);
  return false;
}

pelmar_native_window pelmar_view_native_window(pelmar_view* view) {
  QWidget* widget = reinterpret_cast<EngineView*>(view);
#if defined(_WIN32)
  // The Windows host re-parents and sizes the view through the system: it needs the HWND,
  // of a window without a frame of its own, since it fills the host's client area.
  if (!widget) return nullptr;
  if (!widget->testAttribute(Qt::WA_WState_Created)) {
    widget->setWindowFlag(Qt::FramelessWindowHint);
  }
  return reinterpret_cast<pelmar_native_window>(widget->winId());
#else
  return widget;
#endif
}

unsigned pelmar_monitor_dpi(pelmar_monitor monitor) {
#if defined(_WIN32)
  // The Windows host asks before any window exists, with an HMONITOR.
  UINT dpiX = 96;
  UINT dpiY = 96;
  if (monitor && SUCCEEDED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI,
                                            &dpiX, &dpiY))) {
    return dpiX;
  }
  monitor = nullptr;
#endif
  if (!ensureApplication()) return 96;
  QScreen* screen = monitor ? static_cast<QScreen*>(monitor) : QGuiApplication::primaryScreen();
  if (!screen) return 96;
  return static_cast<unsigned>(qRound(96.0 * screen->devicePixelRatio()));
}

void pelmar_resync_output_streams(void) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
}

void pelmar_plugin_registrar_set_handler(pelmar_plugin_registrar* registrar,
                                         pelmar_plugin_handler handler, void* userData) {
  if (!registrar) return;
  registrar->handler = handler;
  registrar->userData = userData;
}

bool pelmar_messenger_send(pelmar_messenger* messenger, const char* name, const char* method,
                           const char* argument) {
  if (!messenger || !method) return false;
  pelmar_plugin_registrar* registrar = findHandler(messenger->engine, name);
  if (!registrar) return false;
  return registrar->handler(method, argument ? argument : "", registrar->userData);
}

}  // extern "C"
