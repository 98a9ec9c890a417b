/* The engine's interface for a host program: a plain C interface so that the host does not
 * depend on the engine's own toolkit. Every function runs on the thread that created the
 * first engine (the host's main thread). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#ifdef PELMAR_ENGINE_BUILDING
#define PELMAR_ENGINE_API __declspec(dllexport)
#else
#define PELMAR_ENGINE_API __declspec(dllimport)
#endif
#else
#define PELMAR_ENGINE_API __attribute__((visibility("default")))
#endif

typedef struct pelmar_engine pelmar_engine;
typedef struct pelmar_view_controller pelmar_view_controller;
typedef struct pelmar_view pelmar_view;
typedef struct pelmar_messenger pelmar_messenger;
typedef struct pelmar_plugin_registrar pelmar_plugin_registrar;

/* A native window. On Windows an HWND; elsewhere the toolkit's widget that stands for it. */
typedef void* pelmar_native_window;
/* A monitor. On Windows an HMONITOR; elsewhere the toolkit's screen, or NULL for the primary. */
typedef void* pelmar_monitor;

/* What the engine loads. Relative paths are taken from the folder that holds the program,
 * never from the current working folder. */
typedef struct {
  size_t struct_size;               /* sizeof(pelmar_engine_project) */
  const uint16_t* assets_path;      /* UTF-16, zero-terminated */
  const uint16_t* icu_data_path;    /* UTF-16, zero-terminated; unused where the system has ICU */
  const uint16_t* app_library_path; /* UTF-16, zero-terminated */
  const char* entry_point;          /* NULL or "" for the application's default entry point */
  int entry_point_argc;             /* arguments after the program name, UTF-8 */
  const char** entry_point_argv;    /* NULL when there are none */
} pelmar_engine_project;

/* Loads the application library and checks its entry points; NULL on failure. */
PELMAR_ENGINE_API pelmar_engine* pelmar_engine_create(const pelmar_engine_project* project);
/* Only for an engine that was never handed to a view controller. */
PELMAR_ENGINE_API void pelmar_engine_destroy(pelmar_engine* engine);

PELMAR_ENGINE_API pelmar_messenger* pelmar_engine_messenger(pelmar_engine* engine);
/* Picks up fonts added to or removed from the system. */
PELMAR_ENGINE_API void pelmar_engine_reload_system_fonts(pelmar_engine* engine);
/* `callback` runs once, on the host's thread, after the next frame has been presented. */
PELMAR_ENGINE_API void pelmar_engine_set_next_frame_callback(pelmar_engine* engine,
                                                             void (*callback)(void* user_data),
                                                             void* user_data);
/* The registrar of the native plug-in called `plugin_name`; the engine owns it. */
PELMAR_ENGINE_API pelmar_plugin_registrar* pelmar_engine_plugin_registrar(pelmar_engine* engine,
                                                                          const char* plugin_name);

/* Creates the view, `width` by `height` physical pixels, and starts the application in it on
 * the next turn of the event loop. Takes ownership of `engine`, also on failure. */
PELMAR_ENGINE_API pelmar_view_controller* pelmar_view_controller_create(int width, int height,
                                                                        pelmar_engine* engine);
/* Destroys the view and shuts the engine down. */
PELMAR_ENGINE_API void pelmar_view_controller_destroy(pelmar_view_controller* controller);
PELMAR_ENGINE_API pelmar_engine* pelmar_view_controller_engine(pelmar_view_controller* controller);
PELMAR_ENGINE_API pelmar_view* pelmar_view_controller_view(pelmar_view_controller* controller);
/* Schedules a frame even when nothing changed. */
PELMAR_ENGINE_API void pelmar_view_controller_force_redraw(pelmar_view_controller* controller);
/* Lets the engine see a message of the top-level window first. Returns true when it handled
 * the message; `*result` then holds what the window procedure returns. */
PELMAR_ENGINE_API bool pelmar_view_controller_handle_window_message(
    pelmar_view_controller* controller, pelmar_native_window window, uint32_t message,
    uintptr_t wparam, intptr_t lparam, intptr_t* result);

/* A child window that the host re-parents and sizes. */
PELMAR_ENGINE_API pelmar_native_window pelmar_view_native_window(pelmar_view* view);

/* Dots per inch of a monitor, 96 meaning 100 %. */
PELMAR_ENGINE_API unsigned pelmar_monitor_dpi(pelmar_monitor monitor);
/* Makes the engine's own output follow standard output and error after they were reopened. */
PELMAR_ENGINE_API void pelmar_resync_output_streams(void);

/* Native plug-ins: a plug-in answers the methods that the application sends to its name.
 * The handler returns true when it took the call. */
typedef bool (*pelmar_plugin_handler)(const char* method, const char* argument, void* user_data);
PELMAR_ENGINE_API void pelmar_plugin_registrar_set_handler(pelmar_plugin_registrar* registrar,
                                                           pelmar_plugin_handler handler,
                                                           void* user_data);
/* Sends `method` and `argument` (UTF-8) to the native plug-in `plugin_name`; false when no
 * handler took it. */
PELMAR_ENGINE_API bool pelmar_messenger_send(pelmar_messenger* messenger, const char* plugin_name,
                                             const char* method, const char* argument);

#ifdef __cplusplus
}
#endif
