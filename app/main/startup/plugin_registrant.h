#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "pelmar_engine/app_interface.h"

namespace pelmar {

// Registers the application's side of its plug-ins, each on its own: one that fails leaves a
// line on `out` and the others go on.
void registerPlugins(const pelmar_app_host* host, std::ostream& out);

// One guarded registration.
void registerGuarded(const std::string& package, const std::function<void()>& registration,
                     std::ostream& out);

}  // namespace pelmar
