/* What the engine and the application library exchange: the application library exports a
 * plug-in registrant and an entry point with these signatures, and receives a host record
 * through which it reaches the engine. Plain C, the only thing the application includes from
 * the engine. */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELMAR_APP_REGISTRANT_SYMBOL "pelmar_app_register_plugins"
#define PELMAR_APP_DEFAULT_ENTRY_SYMBOL "pelmar_app_main"

typedef struct {
  size_t struct_size;      /* sizeof(pelmar_app_host) */
  void* context;           /* passed back to every function below */
  const char* assets_path; /* absolute, UTF-8 */
  /* Shows `root_widget` (the application's root QWidget*) as the view's content; the view
   * takes ownership. */
  void (*show_root)(void* context, void* root_widget);
  /* True when a native plug-in of that name has a handler. */
  bool (*has_native_plugin)(void* context, const char* plugin_name);
  /* Sends a call to a native plug-in; false when none took it. */
  bool (*send_to_native_plugin)(void* context, const char* plugin_name, const char* method,
                                const char* argument);
} pelmar_app_host;

/* Runs once per start, before the entry point. */
typedef void (*pelmar_app_registrant_fn)(const pelmar_app_host* host);
/* The application's entry point; `argv` holds the arguments after the program name. */
typedef void (*pelmar_app_entry_fn)(const pelmar_app_host* host, int argc, const char* const* argv);

#ifdef __cplusplus
}
#endif
