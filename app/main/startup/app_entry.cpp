// The two functions that the engine looks up in the application library.
#include <QWidget>
#include <exception>
#include <iostream>

#include "main/startup/app_host.h"
#include "main/startup/pelmar_app.h"
#include "main/startup/plugin_registrant.h"
#include "pelmar_engine/app_interface.h"

#define PELMAR_APP_EXPORT extern "C" __attribute__((visibility("default")))

namespace pelmar {

void main() {
  runApp(new PelmarApp);
}

}  // namespace pelmar

PELMAR_APP_EXPORT void pelmar_app_register_plugins(const pelmar_app_host* host) {
  pelmar::registerPlugins(host, std::cout);
}

PELMAR_APP_EXPORT void pelmar_app_main(const pelmar_app_host* host, int, const char* const*) {
  // The arguments are handed over by the host and not used.
  pelmar::setAppHost(host);
  try {
    pelmar::main();
  } catch (const std::exception& error) {
    std::cerr << "The application could not start: " << error.what() << std::endl;
  }
}
