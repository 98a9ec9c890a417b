#pragma once

// Gives the process a console of its own and points standard output and standard error at
// it; does nothing when no console can be made.
void OpenDebugConsole();
