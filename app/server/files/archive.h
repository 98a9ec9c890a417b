#pragma once

#include "server/net/exchange.h"

#include <memory>

// GET "/api/archive?path=FOLDER": the folder and everything below it as one ZIP, made while
// it is sent.
namespace pelmar::web {

void handleArchive(const std::shared_ptr<Exchange>& exchange);

}  // namespace pelmar::web
