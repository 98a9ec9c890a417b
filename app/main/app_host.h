#pragma once

#include "pelmar_engine/app_interface.h"

class QWidget;

namespace pelmar {

// The engine's record for the running application, kept from the entry point on.
void setAppHost(const pelmar_app_host* host);
const pelmar_app_host* appHost();

// Shows `root` as the content of the engine's view, which takes it over.
void runApp(QWidget* root);

}  // namespace pelmar
