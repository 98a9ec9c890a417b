#pragma once

#include "server/net/exchange.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::web {

struct Route {
  std::string method;
  std::string path;
  RouteHandler handler;  // empty for the live-update channel, which leaves HTTP
};

// The share's route table, in the order in which routes are tried.
std::vector<Route> shareRoutes();

// The first route whose method and path match exactly; HEAD finds the GET routes. `method`
// must be upper-cased already.
const Route* findRoute(std::span<const Route> routes, std::string_view method,
                       std::string_view path);

}  // namespace pelmar::web
