#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a download reply says of its file beyond the bytes: whether the client's copy is still
// the file's (RFC 9110 §13.1.2, §13.1.3), and the charset of a text.
namespace pelmar::web {

// Whether an If-None-Match value names the file's entity tag: "*", or a list of tags of which
// one equals ours by the weak comparison (W/ set aside on both sides).
bool ifNoneMatchHolds(std::string_view ifNoneMatch, std::string_view entityTag);

// Seconds since 1970 of an HTTP date in any of the three forms of RFC 9110 §5.6.7
// (IMF-fixdate, the obsolete RFC 850 and asctime forms); nothing when it is not one.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Whether a media type names text that a browser reads in a charset: text/*, JSON, XML,
// JavaScript and their kin.
bool isTextualType(std::string_view mediaType);

// Whether `start`, the first bytes of a file, is UTF-8; a sequence cut by the end of `start`
// is allowed when the file goes on after it (`whole` false).
bool startsAsUtf8(std::string_view start, bool whole);

// A query string as Boost.URL reads it: bytes that browsers and clients send raw although an
// address may not hold them ("[", "]", "{", "|", "^", "\", spaces, bytes beyond ASCII...)
// percent-encoded. Nothing when it holds a "%" that is not an escape.
std::optional<std::string> normalizedQuery(std::string_view query);

}  // namespace pelmar::web
