// A test double of the user-interface engine for the Windows host: a DLL with the engine's
// name and C interface. Its view is a plain child window that paints and presents "frames" on
// a timer; every call it receives is appended to engine_record.txt beside it, one line each.
//
// Files beside the DLL steer it:
//   fail_view_controller  no view controller can be made
//   hold_frames           no frame is presented until the view gets kPresentCommand
//
// It also watches the host's DwmSetWindowAttribute calls (the title-bar theme), which the
// system offers no way to read back, by routing the host's import of it through a recorder.
#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "pelmar_engine/engine.h"
#include "test_engine_protocol.h"

// Holds one plugin's handler and its user data; engine_plugin_registrar hands one out only for
// "url_launcher".
struct pelmar_plugin_registrar {
  std::string name;
  pelmar_plugin_handler handler = nullptr;
  void* userData = nullptr;
};

struct pelmar_engine;

struct pelmar_messenger {
  pelmar_engine* engine = nullptr;
};

// The engine must stay at one address, because its messenger points back to it; it is created with
// new and later owned through a unique_ptr. nextFrame is a one-shot callback that PresentFrame
// clears before calling.
struct pelmar_engine {
  pelmar_messenger messenger{this};
  pelmar_plugin_registrar urlLauncher{"url_launcher"};
  void (*nextFrame)(void*) = nullptr;
  void* nextFrameData = nullptr;
};

struct pelmar_view {
  HWND parking = nullptr;  // a hidden window that holds the view until the host takes it
  HWND window = nullptr;
};

// From view_controller_create on, the controller owns the engine. framePending starts true so that
// the first timer tick presents frame 1.
struct pelmar_view_controller {
  std::unique_ptr<pelmar_engine> engine;
  pelmar_view view;
  bool framePending = true;  // the first frame
  int frames = 0;
};

namespace {

constexpr wchar_t kViewClass[] = L"PelmarTestEngineView";
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameInterval = 30;  // ms

// Set in DllMain. Until then, Beside would name the host program's file instead of this DLL's.
HMODULE thisModule = nullptr;

std::filesystem::path Beside(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(thisModule, path, MAX_PATH);
  return std::filesystem::path(path).parent_path() / name;
}

// The flag is checked afresh on every use, so a test can create or delete a flag while the program
// runs.
bool FlagFile(const wchar_t* name) {
  return std::filesystem::exists(Beside(name));
}

// Each line is opened, appended and closed at once, so it survives a forced end and is readable
// while the program runs. Binary mode writes a bare \n.
void Record(const std::string& line) {
  if (FILE* file = _wfopen(Beside(kRecordFile).c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
  }
}

std::string Utf8(const uint16_t* text) {
  if (!text) return "(null)";
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  // With length -1 the size counts the terminator: "abc" gives 4, so the string gets 3 characters.
  // An empty text gives 1, and the second call is skipped.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// Relative project paths belong to the program's folder, as in the real engine.
std::filesystem::path Resolve(const uint16_t* text) {
  // A relative path resolves against the host program's folder, not the current directory, which
  // HostProcess sets to a separate folder.
  std::filesystem::path path(reinterpret_cast<const wchar_t*>(text));
  if (path.is_absolute()) return path;
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  return std::filesystem::path(program).parent_path() / path;
}

std::string Visible(HWND view) {
  HWND top = GetAncestor(view, GA_ROOT);
  // Gives "1" only when the view has a root other than itself and that root is visible. While the
  // view is parked, its root is the hidden parking window, so this gives "0".
  return top && top != view && IsWindowVisible(top) ? "1" : "0";
}

void PresentFrame(pelmar_view_controller* controller) {
  // Pending is cleared first, so a WM_SIZE during the callback can request the next frame.
  controller->framePending = false;
  ++controller->frames;
  HWND view = controller->view.window;
  InvalidateRect(view, nullptr, FALSE);
  // UpdateWindow paints immediately, so the painted frame number matches the count just recorded.
  UpdateWindow(view);
  std::string line = "frame " + std::to_string(controller->frames) + " visible=" + Visible(view);
  pelmar_engine* engine = controller->engine.get();
  if (auto* callback = engine->nextFrame) {
    // The callback is cleared before the call, so it runs only once and may register a new one.
    // The line records visibility before and after the callback, which shows whether the host
    // showed its window inside it.
    engine->nextFrame = nullptr;
    callback(engine->nextFrameData);
    line += " callback visible_after=" + Visible(view);
  }
  Record(line);
}

void Paint(HWND view, const pelmar_view_controller* controller) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(view, &paint);
  RECT client;
  GetClientRect(view, &client);
  HBRUSH background = CreateSolidBrush(RGB(0x14, 0x58, 0x14));
  FillRect(dc, &client, background);
  DeleteObject(background);
  // A frame two pixels inside the edges shows whether the view covers the whole client area.
  HBRUSH edge = CreateSolidBrush(RGB(0xF5, 0xC5, 0x18));
  RECT inner{client.left + 2, client.top + 2, client.right - 2, client.bottom - 2};
  FrameRect(dc, &inner, edge);
  DeleteObject(edge);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
  const std::wstring text = L"test engine view " + std::to_wstring(client.right) + L" x " +
                            std::to_wstring(client.bottom) + L", frame " +
                            std::to_wstring(controller ? controller->frames : 0);
  DrawTextW(dc, text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(view, &paint);
}

LRESULT CALLBACK ViewProcedure(HWND view, UINT message, WPARAM wparam, LPARAM lparam) {
  // This is null for the parking window and for the view until view_controller_create stores the
  // controller after creation.
  auto* controller =
      reinterpret_cast<pelmar_view_controller*>(GetWindowLongPtrW(view, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      // The timer presents only a frame that was asked for, and never while hold_frames exists.
      if (controller && controller->framePending && !FlagFile(kHoldFramesFile)) {
        PresentFrame(controller);
      }
      return 0;
    case WM_PAINT:
      Paint(view, controller);
      return 0;
    case WM_SIZE:
      Record("view_size " + std::to_string(LOWORD(lparam)) + "x" + std::to_string(HIWORD(lparam)));
      // A resize asks for a new frame, so the next tick presents one at the new size.
      if (controller) controller->framePending = true;
      return 0;
    case WM_SETFOCUS:
      Record("view_focus");
      return 0;
    default:
      // RegisterWindowMessageW returns the same id for the same string in every process, so the
      // host and the double agree. This command presents a frame even while hold_frames exists,
      // and returns 1 to the sender.
      if (message == RegisterWindowMessageW(kCommandMessage) && controller &&
          wparam == kPresentCommand) {
        PresentFrame(controller);
        return 1;
      }
      return DefWindowProcW(view, message, wparam, lparam);
  }
}

// The host's own entry for DwmSetWindowAttribute, replaced by SpyOnDwmSetWindowAttribute.
using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
DwmSetWindowAttributeFn realDwmSetWindowAttribute = nullptr;

HRESULT WINAPI RecordDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value,
                                           DWORD size) {
  std::string line = "dwm_set_window_attribute " + std::to_string(attribute);
  // Only BOOL-sized values are printed, so attribute n set to TRUE records
  // "dwm_set_window_attribute n 1".
  if (value && size == sizeof(BOOL)) line += " " + std::to_string(*static_cast<const BOOL*>(value));
  Record(line);
  return realDwmSetWindowAttribute(window, attribute, value, size);
}

void SpyOnDwmSetWindowAttribute() {
  // This walks the host executable's import table, not this DLL's.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Only static imports from dwmapi.dll, matched by name, are redirected; a call reaching the
  // function any other way is not recorded.
  if (!imports.VirtualAddress) return;
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name; ++module) {
    if (_stricmp(reinterpret_cast<const char*>(base + module->Name), "dwmapi.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    // The name list and the address list run in parallel, so the entry at the same index as the
    // matched name is the one patched.
    for (; names->u1.AddressOfData; ++names, ++entries) {
      // An ordinal import has no name to compare, so it is skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "DwmSetWindowAttribute") != 0) {
        continue;
      }
      DWORD protection;
      // Import entries may be read-only, so the entry is made writable only for the swap and its
      // old protection is restored.
      VirtualProtect(&entries->u1.Function, sizeof(entries->u1.Function), PAGE_READWRITE,
                     &protection);
      realDwmSetWindowAttribute = reinterpret_cast<DwmSetWindowAttributeFn>(entries->u1.Function);
      entries->u1.Function = reinterpret_cast<ULONG_PTR>(&RecordDwmSetWindowAttribute);
      VirtualProtect(&entries->u1.Function, sizeof(entries->u1.Function), protection, &protection);
    }
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    thisModule = instance;
    // Imports are resolved before DLL initializers run, so the entry read here already points at
    // the real function.
    SpyOnDwmSetWindowAttribute();
  } else if (reason == DLL_PROCESS_DETACH) {
    // This marks when the DLL leaves the process, after any other recorded call.
    Record("process_detach");
  }
  return TRUE;
}

extern "C" {

pelmar_engine* pelmar_engine_create(const pelmar_engine_project* project) {
  std::string line = "engine_create";
  // A missing project, or one smaller than the layout this double reads, is refused before any
  // field is touched.
  if (!project || project->struct_size < sizeof(pelmar_engine_project)) {
    Record(line + " failed: no project");
    return nullptr;
  }
  line += " assets=" + Utf8(project->assets_path) + " icu=" + Utf8(project->icu_data_path) +
          " app=" + Utf8(project->app_library_path) +
          " entry=" + (project->entry_point ? project->entry_point : "(null)") +
          " argc=" + std::to_string(project->entry_point_argc) + " argv=";
  if (!project->entry_point_argv) line += "(null)";
  // Each argument is bracketed, so two arguments give "argc=2 argv=[a][b]".
  for (int i = 0; project->entry_point_argv && i < project->entry_point_argc; ++i) {
    line += std::string("[") + project->entry_point_argv[i] + "]";
  }
  // Creation fails unless the assets path is a folder and the app library is a regular file, after
  // both are resolved.
  if (!std::filesystem::is_directory(Resolve(project->assets_path)) ||
      !std::filesystem::is_regular_file(Resolve(project->app_library_path))) {
    Record(line + " failed: data not found");
    return nullptr;
  }
  Record(line);
  return new pelmar_engine;
}

void pelmar_engine_destroy(pelmar_engine* engine) {
  Record("engine_destroy");
  delete engine;
}

pelmar_messenger* pelmar_engine_messenger(pelmar_engine* engine) {
  Record("engine_messenger");
  return engine ? &engine->messenger : nullptr;
}

void pelmar_engine_reload_system_fonts(pelmar_engine*) {
  Record("reload_system_fonts");
}

void pelmar_engine_set_next_frame_callback(pelmar_engine* engine, void (*callback)(void*),
                                           void* userData) {
  Record(std::string("set_next_frame_callback ") + (callback ? "set" : "(null)"));
  // The engine is dereferenced without a check, so it must not be null.
  engine->nextFrame = callback;
  engine->nextFrameData = userData;
}

pelmar_plugin_registrar* pelmar_engine_plugin_registrar(pelmar_engine* engine,
                                                        const char* pluginName) {
  Record(std::string("plugin_registrar ") + (pluginName ? pluginName : "(null)"));
  // Any plugin other than "url_launcher" gets null after its request is recorded.
  if (!engine || !pluginName || engine->urlLauncher.name != pluginName) return nullptr;
  return &engine->urlLauncher;
}

pelmar_view_controller* pelmar_view_controller_create(int width, int height,
                                                      pelmar_engine* engine) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The engine is owned from here on, so it is deleted on every failure path below; a caller must
  // not destroy it again after a failed creation.
  std::unique_ptr<pelmar_engine> owned(engine);
  if (!engine || FlagFile(kFailViewControllerFile)) {
    Record("view_controller_create " + size + " failed");
    return nullptr;
  }
  // The class is registered once per process. If registration fails, every later call fails too,
  // and without a record line.
  static const bool registered = [] {
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = &ViewProcedure;
    viewClass.hInstance = thisModule;
    viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    viewClass.lpszClassName = kViewClass;
    return RegisterClassW(&viewClass) != 0;
  }();
  if (!registered) return nullptr;
  auto controller = std::make_unique<pelmar_view_controller>();
  controller->engine = std::move(owned);
  // A visible child of a hidden window: it shows once the host makes it a child of its own.
  controller->view.parking = CreateWindowExW(0, kViewClass, L"", WS_POPUP, 0, 0, width, height,
                                             nullptr, nullptr, thisModule, nullptr);
  controller->view.window =
      CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                      controller->view.parking, nullptr, thisModule, nullptr);
  if (!controller->view.window) {
    DestroyWindow(controller->view.parking);
    return nullptr;
  }
  // The controller is stored only after creation, so messages sent during CreateWindowExW see
  // null.
  SetWindowLongPtrW(controller->view.window, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(controller.get()));
  // The timer belongs to the view, so ticks arrive through the host's message loop every 30 ms.
  SetTimer(controller->view.window, kFrameTimer, kFrameInterval, nullptr);
  Record("view_controller_create " + size);
  return controller.release();
}

void pelmar_view_controller_destroy(pelmar_view_controller* controller) {
  if (!controller) return;
  HWND top = GetAncestor(controller->view.window, GA_ROOT);
  // Records whether the view's root window still exists when the host destroys the controller. The
  // view is destroyed before its parking window.
  Record(std::string("view_controller_destroy top_level_alive=") + (IsWindow(top) ? "1" : "0"));
  DestroyWindow(controller->view.window);
  DestroyWindow(controller->view.parking);
  delete controller;
}

pelmar_engine* pelmar_view_controller_engine(pelmar_view_controller* controller) {
  Record("view_controller_engine");
  return controller ? controller->engine.get() : nullptr;
}

pelmar_view* pelmar_view_controller_view(pelmar_view_controller* controller) {
  Record("view_controller_view");
  return controller ? &controller->view : nullptr;
}

void pelmar_view_controller_force_redraw(pelmar_view_controller* controller) {
  Record("force_redraw");
  // Only marks a frame as wanted; the next timer tick presents it, unless frames are held.
  controller->framePending = true;
}

bool pelmar_view_controller_handle_window_message(pelmar_view_controller*, pelmar_native_window,
                                                  uint32_t message, uintptr_t, intptr_t,
                                                  intptr_t*) {
  char line[64];
  // The message number prints in hex with at least four digits, so 0x1a is recorded as
  // "window_message 0x001a". Returning false leaves every message to the host.
  std::snprintf(line, sizeof(line), "window_message 0x%04x", message);
  Record(line);
  return false;
}

pelmar_native_window pelmar_view_native_window(pelmar_view* view) {
  Record("view_native_window");
  return view ? view->window : nullptr;
}

unsigned pelmar_monitor_dpi(pelmar_monitor monitor) {
  UINT x = 96;
  UINT y = 96;
  // Falls back to 96 when the query fails; only the horizontal value is recorded and returned.
  if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y))) x = 96;
  Record("monitor_dpi " + std::to_string(x));
  return x;
}

void pelmar_resync_output_streams(void) {
  Record("resync_output_streams");
}

void pelmar_plugin_registrar_set_handler(pelmar_plugin_registrar* registrar,
                                         pelmar_plugin_handler handler, void* userData) {
  Record("plugin_registrar_set_handler " + (registrar ? registrar->name : "(null)") +
         (handler ? " set" : " (null)"));
  if (!registrar) return;
  registrar->handler = handler;
  registrar->userData = userData;
}

bool pelmar_messenger_send(pelmar_messenger* messenger, const char* pluginName, const char* method,
                           const char* argument) {
  Record(std::string("messenger_send ") + (pluginName ? pluginName : "(null)") + " " +
         (method ? method : "(null)"));
  // A send reaches the url_launcher handler only when the plugin name matches and a handler is
  // set, and returns that handler's result; every other case returns false.
  if (!messenger || !pluginName || !method) return false;
  const pelmar_plugin_registrar& registrar = messenger->engine->urlLauncher;
  if (registrar.name != pluginName || !registrar.handler) return false;
  return registrar.handler(method, argument, registrar.userData);
}

}  // extern "C"
