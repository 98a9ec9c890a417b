#pragma once

#include <string>
#include <string_view>

namespace pelmar::web {

// The content-disposition of a download. The name comes from the client, so it never reaches
// the header raw: the quoted `filename` is a plain-ASCII fallback with quotes, backslashes and
// control characters replaced, and when that differs from the real name, RFC 6266
// `filename*=UTF-8''...` carries the exact name percent-encoded.
std::string contentDisposition(std::string_view fileName, bool displayInPlace);

}  // namespace pelmar::web
