#pragma once

#include "server/net/exchange.h"

#include <memory>

// GET "/api/thumbnail?path=FILE&size=N": a small picture of a photo, made by the server so that
// a phone does not fetch the original to show a square of a few dozen pixels. Built where the
// picture libraries are (not in the Windows build, where the route is absent).
namespace pelmar::web {

void handleThumbnail(const std::shared_ptr<Exchange>& exchange);

}  // namespace pelmar::web
