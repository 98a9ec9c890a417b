#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The bodies of the JSON change routes: decoded to UTF-8 from the charset they are labelled
// with, then read as the route's JSON object.
namespace pelmar::changes {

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

}  // namespace pelmar::changes
