#pragma once

#include <optional>
#include <string>
#include <string_view>

// Compression of the replies that are worth it (the listing, the page), and the reading of
// what a client accepts.
namespace pelmar::web {

// True when an Accept-Encoding value lets gzip through (RFC 9110 §12.5.3): "gzip" or
// "x-gzip" with a q-value above 0, or else "*" with one. Absent or empty: false.
bool acceptsGzip(std::string_view acceptEncoding);

// `data` in the gzip format at a low, fast level; nothing where this build has no compressor.
std::optional<std::string> gzipCompress(std::string_view data);

}  // namespace pelmar::web
