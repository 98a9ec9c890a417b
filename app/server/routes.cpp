/*
 * Keeps the fixed table of method, path and handler entries and finds a request's route in it by
 * exact match.
 */
#include "server/routes.h"

#include "server/change_routes.h"
#include "server/read_routes.h"

#include <array>

namespace pelmar::web {

namespace {

// The /ws entry has a null handler, so a caller must check for null before calling through the
// route it finds.
constexpr std::array<Route, 8> kRoutes{{
    {"GET", "/", &handleInterfacePage},
    {"GET", "/api/files", &handleFiles},
    {"GET", "/api/download", &handleDownload},
    {"POST", "/api/upload", &handleUpload},
    {"POST", "/api/mkdir", &handleMkdir},
    {"POST", "/api/rename", &handleRename},
    {"POST", "/api/delete", &handleDelete},
    {"GET", "/ws", nullptr},
}};

}  // namespace

std::span<const Route> routeTable() {
  return kRoutes;
}

const Route* findRoute(std::string_view method, std::string_view path) {
  // HEAD is looked up as GET, so HEAD /api/files finds handleFiles; the path must match exactly,
  // so "/api/files/" finds nothing.
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (const auto& route : kRoutes) {
    if (route.method == wanted && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace pelmar::web
