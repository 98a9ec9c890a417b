/*
 * Reads an Accept-Encoding value to decide whether gzip may be used, and compresses a whole reply
 * in one call. The value is split on commas. Each element is split into a coding and its
 * parameters, and weightOf turns the q parameter into thousandths. Malformed elements are skipped
 * one by one rather than rejecting the whole value. Compression uses libdeflate or zlib, whichever
 * the build has, at level 1; without either it gives nothing.
 */
#include "server/send/content_coding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#if defined(PELMAR_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#elif defined(PELMAR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace pelmar::web {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A q-value (RFC 9110 §12.4.2): "0" or "1" with up to three decimals. Anything else is not one.
std::optional<int> thousandths(std::string_view text) {
  // Example: "0.5" gives 0*1000 + 5*100 = 500, and "1" gives 1000.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // The size limit of 5 allows at most three decimals, as in "0.125". "0.1234" is refused.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  // "1.5" would give 1500 here and is refused, so a weight stays between 0 and 1000.
  if (value > 1000) return std::nullopt;
  return value;
}

// The weight of one element "coding; q=..": 1000 without a q, nothing when it is malformed.
std::optional<int> weightOf(std::string_view parameters) {
  int weight = 1000;
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = trimmed(parameters.substr(0, semicolon));
    parameters =
        semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.empty()) continue;
    const std::size_t equals = parameter.find('=');
    // A parameter without '=' makes the whole element malformed. Parameters other than q are
    // skipped, and if q appears twice the last one wins.
    if (equals == std::string_view::npos) return std::nullopt;
    if (!equalsNoCase(trimmed(parameter.substr(0, equals)), "q")) continue;
    const auto q = thousandths(trimmed(parameter.substr(equals + 1)));
    if (!q) return std::nullopt;
    weight = *q;
  }
  return weight;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  std::optional<int> gzip;
  std::optional<int> any;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = trimmed(element.substr(0, semicolon));
    // An empty element, as between ",,", is skipped.
    if (coding.empty()) continue;
    const auto weight = weightOf(
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1));
    if (!weight) continue;
    // Repeated gzip or x-gzip elements keep the highest weight. Repeated "*" elements keep the
    // last one.
    if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip")) {
      gzip = std::max(gzip.value_or(0), *weight);
    } else if (coding == "*") {
      any = *weight;
    }
  }
  // A coding named outright outweighs "*" (RFC 9110 §12.5.3).
  if (gzip) return *gzip > 0;
  // Example: "gzip;q=0, *" sets gzip to 0, so the result is false even though "*" allows
  // everything. A lone "*;q=0.5" gives true.
  return any.value_or(0) > 0;
}

#if defined(PELMAR_HAVE_LIBDEFLATE)

std::optional<std::string> gzipCompress(std::string_view data) {
  // Level 1: on a listing, nearly the ratio of the higher levels for a fraction of the time.
  struct Freer {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  const std::unique_ptr<libdeflate_compressor, Freer> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return std::nullopt;
  // The output is sized to the compressor's bound; a result of 0 means the data did not fit.
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) return std::nullopt;
  out.resize(size);
  // Releases the slack of the bound-sized buffer, since the reply may be held a long time.
  out.shrink_to_fit();
  return out;
}

#elif defined(PELMAR_HAVE_ZLIB)

std::optional<std::string> gzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // deflateBound sizes the output so that one Z_FINISH call can finish the stream. If it does not,
  // the result is anything but Z_STREAM_END and nothing is returned.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  // The zlib state is freed before the result is checked, so it is released on both paths.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

#else

// This build has no compressor, so the result is always empty.
std::optional<std::string> gzipCompress(std::string_view /*data*/) {
  return std::nullopt;
}

#endif

}  // namespace pelmar::web
