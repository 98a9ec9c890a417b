#pragma once

#include <string>
#include <string_view>

namespace pelmar::web {

// The content-disposition of a download, shown in place or saved, naming the file either way
// so that a browser that saves an "inline" reply still keeps the name. The name comes from the
// client, so it never reaches the header raw: the quoted `filename` is a readable ASCII
// fallback (accents folded, quotes, backslashes and control characters replaced), and a name
// that is not plain ASCII letters, digits and safe punctuation is also given exactly in RFC 8187
// `filename*=UTF-8''...`.
std::string contentDisposition(std::string_view fileName, bool displayInPlace);

}  // namespace pelmar::web
