#pragma once

#include <ostream>  // Beast's string_view needs it declared first

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <string_view>

// Every way in which the share server turns a request down, each with its one status and
// text: the handlers name the kind, never a status.
namespace pelmar::web {

enum class Refusal {
  badRequest,          // the request cannot be read
  routeNotFound,       // no route has this method and path
  hostRefused,         // the Host header names another site (DNS rebinding)
  crossSite,           // a change request sent by a page of another site
  fileNotGiven,        // a download without "path"
  forbiddenOrMissing,  // outside the shared root, missing, or the shared root itself
  pathMissing,         // mkdir or delete without a usable "path"
  invalidParameters,   // rename without "oldPath" or a usable "newName"
  boundaryMissing,     // an upload without content type
  pathTooLong,         // a change whose path would pass the system's limits
  tooManyConnections,  // the client's address already holds as many connections as it may
  serverBusy,          // the share holds as many connections as it allows
  bodyTooLarge,        // a JSON change body beyond what such a body ever needs
  badAddress,          // a query that cannot be decoded
  folderNotGiven,      // an archive without "path"
  notAPicture,         // a thumbnail of a file that is no picture the server can read
  pictureTooLarge,     // a thumbnail of a picture beyond the pixel limit
};

struct RefusalReply {
  boost::beast::http::status status;
  std::string_view text;
  bool plain;          // labelled bare "text/plain" rather than by what the text holds
  bool french = true;  // one of the product's French texts, which a page may show as it is
};

RefusalReply refusalReply(Refusal why);

inline constexpr std::string_view kInternalError = "Internal Server Error";
// The status of a failure whose reply describes it (the JSON change routes).
inline constexpr auto kDescribedFailure = boost::beast::http::status::internal_server_error;

}  // namespace pelmar::web
