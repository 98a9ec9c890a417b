/*
 * Guards the change routes. `isCrossSiteRequest` compares an Origin's scheme, host and port with
 * the Host header through `parseAuthority`. `decodeBody` turns a body into UTF-8 using the charset
 * parameter that `charsetOf` finds in the Content-Type, converting Latin-1, windows-1252 and
 * UTF-16 through `appendUtf8`. The parse functions read a JSON object and pull optional string
 * fields from it. `trimBlanks` strips ASCII and Unicode white space by peeling one character at a
 * time from each end, and every unreadable body is raised as BodyError.
 */
#include "server/request_guard.h"

#include "server/multipart_reader.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>

namespace pelmar::changes {

namespace {

std::string lowered(std::string_view text) {
  // Only ASCII letters are folded; bytes of multi-byte UTF-8 sequences are left as they are, so
  // host and charset comparisons ignore case for ASCII only.
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return result;
}

// host keeps any IPv6 brackets and is lower-cased; port is the explicit one or the caller's
// default.
struct Authority {
  std::string host;
  int port = 0;
};

// host, host:port, [v6], [v6]:port. Nothing else: no user, no path.
std::optional<Authority> parseAuthority(std::string_view text, int defaultPort) {
  Authority result;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // The brackets stay in host, so both sides compare as "[::1]"; after "]" only nothing or
    // ":port" is accepted.
    result.host = lowered(text.substr(0, close + 1));
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    // rfind takes the last colon, so "box:8080" gives host "box" and port "8080"; with no colon,
    // substr(0, npos) takes the whole text, and an unbracketed IPv6 address keeps colons in its
    // host and fails the check below.
    const std::size_t colon = text.rfind(':');
    result.host = lowered(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
    }
  }
  // An empty host, as in ":80", fails; bracketed hosts skip the character check because they hold
  // colons.
  if (result.host.empty() || (result.host.front() != '[' &&
                              result.host.find_first_of(":/?#@[] \t") != std::string::npos)) {
    return std::nullopt;
  }
  // A trailing colon with no digits, as in "box:", leaves port empty and gets the default.
  if (port.empty()) {
    result.port = defaultPort;
  } else {
    // Five digits at most keep the sum within int before the range test; "65536" passes this
    // length check and fails at 65535.
    if (port.size() > 5) {
      return std::nullopt;
    }
    for (const char c : port) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      result.port = result.port * 10 + (c - '0');
    }
    if (result.port > 65535) {
      return std::nullopt;
    }
  }
  return result;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  // Picks 1 to 4 bytes by code point range; e.g. 0xE9 is below 0x800, so it becomes 0xC3 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// windows-1252 at 0x80 to 0x9F; 0 where the code page defines nothing.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class Charset { utf8, ascii, latin1, windows1252, utf16, utf16le, utf16be };

Charset charsetOf(std::string_view contentType) {
  // Parameters follow the media type, separated by ";".
  std::size_t at = contentType.find(';');
  // The first charset parameter found decides; a name not listed below falls back to utf8, and so
  // does a Content-Type with no charset.
  while (at != std::string_view::npos) {
    const std::size_t next = contentType.find(';', at + 1);
    std::string_view parameter = contentType.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    if (lowered(trimBlanks(parameter.substr(0, equals))) != "charset") {
      continue;
    }
    std::string_view value = trimBlanks(parameter.substr(equals + 1));
    // A quoted value such as charset="UTF-8" loses its quotes before the comparison.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const std::string name = lowered(value);
    if (name == "us-ascii" || name == "ascii") {
      return Charset::ascii;
    }
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "l1") {
      return Charset::latin1;
    }
    if (name == "windows-1252" || name == "cp1252") {
      return Charset::windows1252;
    }
    if (name == "utf-16") {
      return Charset::utf16;
    }
    if (name == "utf-16le") {
      return Charset::utf16le;
    }
    if (name == "utf-16be") {
      return Charset::utf16be;
    }
    return Charset::utf8;
  }
  return Charset::utf8;
}

std::string decodeUtf16(std::string_view body, bool bigEndian) {
  // UTF-16 code units are two bytes each, so an odd byte count cannot be decoded.
  if (body.size() % 2 != 0) {
    throw BodyError("the body is not valid UTF-16: odd length");
  }
  // Reads the two bytes at i as one code unit in the chosen order; bytes 0x00 0x41 give 0x41
  // big-endian and 0x4100 little-endian.
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(body[i]);
    const auto b = static_cast<unsigned char>(body[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a following unit, i.e. at least four bytes left from i.
      if (i + 3 >= body.size()) {
        throw BodyError("the body is not valid UTF-16: lone surrogate");
      }
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        throw BodyError("the body is not valid UTF-16: lone surrogate");
      }
      // Combines the pair: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the
      // extra step of 2 plus the loop's own step skips both units.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw BodyError("the body is not valid UTF-16: lone surrogate");
    }
    appendUtf8(out, cp);
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// Lengths of the Unicode white-space characters that may open or close `text`.
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const char c = text.front();
  // Space and tab through carriage return (tab, line feed, vertical tab, form feed, carriage
  // return) are one byte each.
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    return 1;
  }
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                               "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  // The wide spaces are UTF-8 sequences of two or three bytes; the first one that matches gives
  // the length.
  for (const std::string_view space : kWide) {
    if (startsWith(text, space)) {
      return space.size();
    }
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  // Tries the last 1, 2 and 3 bytes and accepts a suffix only if leadingSpace sees exactly one
  // space of that same length, so the tail bytes of a longer sequence never match alone.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view end = text.substr(text.size() - length);
    if (leadingSpace(end) == length) {
      return length;
    }
  }
  return 0;
}

boost::json::object parseObject(std::string_view json) {
  boost::system::error_code error;
  // This overload reports malformed JSON through error instead of throwing; the parser's message
  // is carried into the BodyError.
  boost::json::value value = boost::json::parse(json, error);
  if (error) {
    throw BodyError("the body is not valid JSON: " + error.message());
  }
  if (!value.is_object()) {
    throw BodyError("the body is not a JSON object");
  }
  return std::move(value.as_object());
}

std::optional<std::string> stringField(const boost::json::object& object, std::string_view key) {
  // A JSON null counts like a missing key; any other non-string, as in {"path":3}, throws with the
  // key's name.
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw BodyError("\"" + std::string(key) + "\" is not a string");
  }
  return std::string(value->as_string());
}

}  // namespace

bool isCrossSiteRequest(std::optional<std::string_view> origin,
                        std::optional<std::string_view> host) {
  if (!origin) {
    return false;
  }
  // Without "://" the origin cannot be split, so the opaque "null" origin ends up cross-site here,
  // as does a request with an Origin but no Host.
  const std::size_t separator = origin->find("://");
  if (separator == std::string_view::npos || !host) {
    return true;
  }
  const std::string scheme = lowered(origin->substr(0, separator));
  // Only http can match in the end; the defaults just let the authority parse before the scheme is
  // compared.
  const int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  const std::optional<Authority> from = parseAuthority(origin->substr(separator + 3), defaultPort);
  const std::optional<Authority> own = parseAuthority(trimBlanks(*host), 80);
  if (!from || !own) {
    return true;
  }
  return scheme != "http" || from->host != own->host || from->port != own->port;
}

std::string decodeBody(std::string_view body, std::string_view contentType) {
  switch (charsetOf(contentType)) {
    case Charset::utf8:
      // A leading UTF-8 byte order mark is dropped before validation, so it never reaches the JSON
      // parser.
      if (startsWith(body, "\xEF\xBB\xBF")) {
        body.remove_prefix(3);
      }
      if (!multipart::isValidUtf8(body)) {
        throw BodyError("the body is not valid UTF-8");
      }
      return std::string(body);
    case Charset::ascii:
      for (const char c : body) {
        if (static_cast<unsigned char>(c) >= 0x80) {
          throw BodyError("the body is not ASCII");
        }
      }
      return std::string(body);
    case Charset::latin1:
    case Charset::windows1252: {
      // Both charsets share this branch, so charsetOf runs again to tell them apart.
      const bool windows = charsetOf(contentType) == Charset::windows1252;
      std::string out;
      // Bytes from 0x80 up become two or three UTF-8 bytes, hence the extra quarter.
      out.reserve(body.size() + body.size() / 4);
      for (const char c : body) {
        std::uint32_t cp = static_cast<unsigned char>(c);
        // Only 0x80 to 0x9F differ from Latin-1; every other byte is its own code point, so the
        // Latin-1 path never throws.
        if (windows && cp >= 0x80 && cp <= 0x9F) {
          cp = kWindows1252High[cp - 0x80];
          if (cp == 0) {
            throw BodyError("the body is not valid windows-1252");
          }
        }
        appendUtf8(out, cp);
      }
      return out;
    }
    case Charset::utf16:
      if (startsWith(body, "\xFF\xFE")) {
        return decodeUtf16(body.substr(2), false);
      }
      if (startsWith(body, "\xFE\xFF")) {
        return decodeUtf16(body.substr(2), true);
      }
      // With no byte order mark, "utf-16" is read as big-endian.
      return decodeUtf16(body, true);
    case Charset::utf16le:
      // Only a mark in the named byte order is dropped; the opposite one stays and is decoded as
      // an ordinary unit.
      if (startsWith(body, "\xFF\xFE")) {
        body.remove_prefix(2);
      }
      return decodeUtf16(body, false);
    case Charset::utf16be:
      if (startsWith(body, "\xFE\xFF")) {
        body.remove_prefix(2);
      }
      return decodeUtf16(body, true);
  }
  // Reached only for a value outside the enumeration, since every enumerator returns or throws
  // above.
  return std::string(body);
}

PathBody parsePathBody(std::string_view json) {
  const boost::json::object object = parseObject(json);
  // Any key other than "path" is ignored.
  return PathBody{stringField(object, "path")};
}

RenameBody parseRenameBody(std::string_view json) {
  const boost::json::object object = parseObject(json);
  return RenameBody{stringField(object, "oldPath"), stringField(object, "newName")};
}

std::string_view trimBlanks(std::string_view text) {
  // Loops because each call removes a single space character; the loop stops when the length
  // returned is 0.
  while (const std::size_t n = leadingSpace(text)) {
    text.remove_prefix(n);
  }
  while (const std::size_t n = trailingSpace(text)) {
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace pelmar::changes
