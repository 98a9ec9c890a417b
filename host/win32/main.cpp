// pelmar_transfert_local on Windows: prepares the process, opens the window that runs the
// application, and runs the message loop until the window is closed.
#include <objbase.h>
#include <windows.h>

#include <memory>

#include "command_line.h"
#include "console.h"
#include "engine_project.h"
#include "engine_window.h"
#include "program_settings.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Diagnostic output shows in the console of whoever started the program, or in a console of
  // its own under a debugger.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

  // The engine and the system dialogs expect a single-threaded apartment on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto window =
      std::make_unique<EngineWindow>(EngineProject::forProgram(CommandLineArgumentsUtf8()));
  if (!window->CreateNativeWindow(reinterpret_cast<const wchar_t*>(kWindowTitle),
                                  {kWindowOriginX, kWindowOriginY},
                                  {kWindowWidth, kWindowHeight})) {
    window.reset();
    return 1;
  }
  window->SetQuitWhenClosed(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  window.reset();
  return 0;
}
