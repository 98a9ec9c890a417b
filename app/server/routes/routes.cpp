/*
 * Lists the share's routes as method, path and handler, and finds the entry that a request names.
 * HEAD is served by the GET entry, and the thumbnail route exists only in builds with
 * PELMAR_HAVE_THUMBNAILS.
 */
#include "server/routes/routes.h"

#include "server/files/archive.h"
#include "server/routes/change_routes.h"
#include "server/routes/read_routes.h"
#ifdef PELMAR_HAVE_THUMBNAILS
#include "server/thumbnails/thumbnails.h"
#endif

namespace pelmar::web {

std::vector<Route> shareRoutes() {
  // The /ws entry has a null handler. findRoute still returns it, so a caller must check the
  // handler before calling it.
  std::vector<Route> routes{
      {"GET", "/", &handleInterfacePage},        {"GET", "/api/files", &handleFiles},
      {"GET", "/api/download", &handleDownload}, {"POST", "/api/upload", &handleUpload},
      {"POST", "/api/mkdir", &handleMkdir},      {"POST", "/api/rename", &handleRename},
      {"POST", "/api/delete", &handleDelete},    {"GET", "/ws", nullptr},
      {"GET", "/api/archive", &handleArchive},
  };
#ifdef PELMAR_HAVE_THUMBNAILS
  routes.push_back({"GET", "/api/thumbnail", &handleThumbnail});
#endif
  return routes;
}

const Route* findRoute(std::span<const Route> routes, std::string_view method,
                       std::string_view path) {
  // HEAD /api/download matches the GET entry and reaches handleDownload, and dressReply later
  // drops the body.
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (const auto& route : routes) {
    // Paths compare exactly, with no prefix or trailing-slash match, and the first of any
    // duplicate entries wins.
    if (route.method == wanted && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace pelmar::web
