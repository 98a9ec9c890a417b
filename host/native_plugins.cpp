/*
 * Registers the URL launcher plugin through the engine's registrar for it.
 */
#include "native_plugins.h"

#include "url_launcher/url_launcher_plugin.h"

void RegisterNativePlugins(pelmar_engine* engine) {
  pelmar_url_launcher_register(pelmar_engine_plugin_registrar(engine, PELMAR_URL_LAUNCHER_PLUGIN));
}
