#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// What the change routes check before they act: where a request comes from, and what its
// JSON body says.
namespace pelmar::changes {

// Reply to a change request sent by a page of another web site.
inline constexpr std::string_view kCrossSiteRefused =
    "Requête refusée : elle vient d'un autre site";

// True when the request carries an Origin (its header value) that is not the share's own
// origin, http://<Host>: another scheme, host or port (80 when not given). An opaque "null"
// origin or one that cannot be read counts as another site; no Origin at all is fine (the
// desktop application and command-line clients send none).
bool isCrossSiteRequest(std::optional<std::string_view> origin,
                        std::optional<std::string_view> host);

// A body that cannot be read as the route expects; what() says why, briefly.
class BodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body as UTF-8 text, decoded with the charset named by the Content-Type value: UTF-8,
// US-ASCII, ISO-8859-1, windows-1252, UTF-16 (BOM or big-endian), UTF-16LE, UTF-16BE. UTF-8 when
// no charset or an unknown one is named. Bytes that the charset cannot hold throw BodyError.
std::string decodeBody(std::string_view body, std::string_view contentType);

// The bodies of the JSON routes. A key that is missing or null is absent. Text that is not
// JSON, a top-level value that is not an object, or a key whose value is not a string throws
// BodyError.
struct PathBody {
  std::optional<std::string> path;
};
struct RenameBody {
  std::optional<std::string> oldPath;
  std::optional<std::string> newName;
};
PathBody parsePathBody(std::string_view json);
RenameBody parseRenameBody(std::string_view json);

// The text without the white space around it (ASCII and Unicode spaces, as a phone keyboard
// may type them).
std::string_view trimBlanks(std::string_view text);

}  // namespace pelmar::changes
