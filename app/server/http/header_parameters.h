#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parameters of a header value such as Content-Type or Content-Disposition (RFC 9110
// §5.6.6): `type; name=value; name="quoted \" value"`. Parameter names are compared without
// regard to case; values are token or quoted-string, backslash escapes undone. A malformed
// parameter is dropped and parsing goes on at the next ";", so one bad parameter never hides
// the others and no input makes the parse fail.
namespace pelmar::web {

class HeaderParameters {
 public:
  explicit HeaderParameters(std::string_view headerValue);

  // What comes before the first ";" (the media type, the disposition type), lower-cased.
  const std::string& leading() const { return _leading; }

  // The value of the first parameter called `name`, or nullptr.
  const std::string* find(std::string_view name) const;

  // The value of `name`, preferring `name*` (RFC 8187: UTF-8 or ISO-8859-1, percent-encoded)
  // when it is present and decodes; always UTF-8 when it comes from `name*`.
  std::optional<std::string> extended(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& all() const { return _parameters; }

 private:
  std::string _leading;
  std::vector<std::pair<std::string, std::string>> _parameters;  // names lower-cased
};

// An RFC 8187 ext-value (`charset'language'pct-encoded`) as UTF-8, or nothing when the charset
// is neither UTF-8 nor ISO-8859-1, an escape is broken or the bytes are not valid UTF-8.
std::optional<std::string> decodeExtValue(std::string_view extValue);

}  // namespace pelmar::web
