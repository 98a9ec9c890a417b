#include "server/read_routes.h"

#include "server/content_disposition.h"
#include "server/listing.h"
#include "server/media_types.h"
#include "server/path_mapping.h"
#include "server/replies.h"

#include <boost/url/params_view.hpp>

#include <filesystem>
#include <optional>
#include <system_error>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace urls = boost::urls;

namespace {

struct DownloadQuery {
  std::optional<std::string> path;
  bool displayInPlace = false;
};

DownloadQuery parseDownloadQuery(std::string_view query) {
  DownloadQuery result;
  urls::encoding_opts options;
  options.space_as_plus = true;
  urls::params_view params(query, options);  // throws on malformed escapes
  bool inlineSeen = false;
  for (auto param : params) {
    if (param.key == "path" && !result.path) {
      result.path = param.has_value ? param.value : std::string();
    } else if (param.key == "inline" && !inlineSeen) {
      inlineSeen = true;
      result.displayInPlace = param.has_value && param.value == "true";
    }
  }
  return result;
}

}  // namespace

void handleInterfacePage(const std::shared_ptr<Exchange>& exchange) {
  StringReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, "text/html; charset=utf-8");
  reply.body() = exchange->interfacePage();
  exchange->send(std::move(reply));
}

void handleFiles(const std::shared_ptr<Exchange>& exchange) {
  // The walk blocks on the disk for as long as the tree is big: keep it off the connections.
  auto json = std::make_shared<std::string>();
  exchange->offload([json, root = exchange->sharedRoot()] { *json = buildListingJson(root); },
                    [exchange, json](const std::exception_ptr& error) {
                      if (error) return exchange->fail(error);
                      exchange->sendJson(http::status::ok, std::move(*json));
                    });
}

void handleDownload(const std::shared_ptr<Exchange>& exchange) {
  DownloadQuery query;
  try {
    query = parseDownloadQuery(exchange->query());
  } catch (const std::system_error&) {
    return exchange->refuse(Refusal::badRequest);
  }
  if (!query.path) return exchange->refuse(Refusal::fileNotGiven);

  const std::string& root = exchange->sharedRoot();
  std::optional<fs::path> target;
  try {
    target = paths::confineToSharedRoot(root, *query.path);
  } catch (const fs::filesystem_error&) {
    target.reset();  // a name the file system cannot resolve names no file of the share
  }
  std::error_code ec;
  if (!target || !fs::is_regular_file(*target, ec)) {
    return exchange->refuse(Refusal::forbiddenOrMissing);
  }
  beast::file file;
  beast::error_code openError;
  file.open(target->c_str(), beast::file_mode::scan, openError);
  if (openError) return exchange->refuse(Refusal::forbiddenOrMissing);

  std::string sanitized = paths::sanitizePath(*query.path);
  std::string_view name = sanitized;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, mediaTypeOrDefault(target->string()));
  head.set(http::field::content_disposition, contentDisposition(name, query.displayInPlace));
  head.set(http::field::cache_control, "public, max-age=3600");
  // A file shown in place comes from the share's own origin: an uploaded page or SVG must not
  // run script as the share's page.
  if (query.displayInPlace) head.set("Content-Security-Policy", "sandbox");
  exchange->sendFile(std::move(head), std::move(file));
}

}  // namespace pelmar::web
