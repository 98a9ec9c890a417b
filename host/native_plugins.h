#pragma once

#include "pelmar_engine/engine.h"

// Registers the program's native plug-ins with the engine: the URL launcher is the only one.
void RegisterNativePlugins(pelmar_engine* engine);
