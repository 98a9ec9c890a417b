/*
 * Opens a console, then points C stdout and stderr, the C++ streams and the engine's output
 * streams at it.
 */
#include "console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "pelmar_engine/engine.h"

void OpenDebugConsole() {
  if (!AllocConsole()) return;
  if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  pelmar_resync_output_streams();
}
