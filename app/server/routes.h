#pragma once

#include "server/exchange.h"

#include <span>
#include <string_view>

namespace pelmar::web {

struct Route {
  std::string_view method;
  std::string_view path;
  RouteHandler handler;  // null for the live-update channel, which leaves HTTP
};

// The route table, in the order in which routes are tried.
std::span<const Route> routeTable();

// The first route whose method and path match exactly; HEAD finds the GET routes. `method`
// must be upper-cased already.
const Route* findRoute(std::string_view method, std::string_view path);

}  // namespace pelmar::web
