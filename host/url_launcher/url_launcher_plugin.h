#pragma once

#include "pelmar_engine/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Name under which the host asks the engine for this plug-in's registrar.
#define PELMAR_URL_LAUNCHER_PLUGIN "url_launcher"

// Answers "launch" with an absolute address: opens it in the default web browser (or the
// file manager for a file address).
void pelmar_url_launcher_register(pelmar_plugin_registrar* registrar);

#ifdef __cplusplus
}
#endif
