#include "server/change_routes.h"

// Minimal version: the change routes exist in the route table but are not wired yet, so they
// answer 501 until their handlers land here.
namespace pelmar::web {

namespace http = boost::beast::http;

namespace {

void notImplemented(const std::shared_ptr<Exchange>& exchange) {
  exchange->sendText(http::status::not_implemented, "Not Implemented");
}

}  // namespace

void handleUpload(const std::shared_ptr<Exchange>& exchange) {
  notImplemented(exchange);
}
void handleMkdir(const std::shared_ptr<Exchange>& exchange) {
  notImplemented(exchange);
}
void handleRename(const std::shared_ptr<Exchange>& exchange) {
  notImplemented(exchange);
}
void handleDelete(const std::shared_ptr<Exchange>& exchange) {
  notImplemented(exchange);
}

}  // namespace pelmar::web
