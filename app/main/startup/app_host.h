#pragma once

#include "pelmar_engine/app_interface.h"

#include <filesystem>

class QWidget;

namespace pelmar {

// The engine's record for the running application, kept from the entry point on.
void setAppHost(const pelmar_app_host* host);
const pelmar_app_host* appHost();

// The folder of the packaged assets: the one the engine's record names, or data/resources
// beside the program when there is no engine.
std::filesystem::path assetsFolder();

// Shows `root` as the content of the engine's view, which takes it over.
void runApp(QWidget* root);

}  // namespace pelmar
