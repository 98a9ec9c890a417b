/*
 * Splits a header value into its leading item and its name/value parameters in one forward pass,
 * dropping malformed parameters without stopping. find looks a parameter up by lower-cased name.
 * extended prefers a decodable RFC 8187 `name*` over the plain name, and decodeExtValue turns such
 * an ext-value into UTF-8.
 */
#include "server/http/header_parameters.h"

#include "server/http/utf8.h"

namespace pelmar::web {

namespace {

bool isOws(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
  return s;
}

// RFC 9110 tchar.
bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Example: `Form-Data; Name="files"; filename="a\"b.txt"` gives the leading "form-data" and the
// pairs (name, files) and (filename, a"b.txt).
HeaderParameters::HeaderParameters(std::string_view value) {
  // With no ";" at all, `at` is npos: substr takes the whole value and the loop never runs.
  std::size_t at = value.find(';');
  _leading = utf8::asciiLowered(trimOws(value.substr(0, at)));
  while (at < value.size()) {
    ++at;  // the ";"
    while (at < value.size() && isOws(value[at])) ++at;
    const std::size_t nameStart = at;
    while (at < value.size() && isTokenChar(static_cast<unsigned char>(value[at]))) ++at;
    std::string name = utf8::asciiLowered(value.substr(nameStart, at - nameStart));
    while (at < value.size() && isOws(value[at])) ++at;
    // A parameter needs a token name followed by "=", so `;=x` or a bare `;name` fails here and is
    // skipped below.
    bool wellFormed = !name.empty() && at < value.size() && value[at] == '=';
    std::string parameterValue;
    if (wellFormed) {
      ++at;
      while (at < value.size() && isOws(value[at])) ++at;
      if (at < value.size() && value[at] == '"') {
        ++at;
        bool closed = false;
        while (at < value.size()) {
          const char c = value[at++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c == '\\' && at < value.size()) {
            parameterValue += value[at++];
          } else {
            parameterValue += c;
          }
        }
        while (at < value.size() && isOws(value[at])) ++at;
        // A quoted value must be closed and followed only by blanks before the next ";" or the
        // end, so `name="a"b` is dropped.
        wellFormed = closed && (at == value.size() || value[at] == ';');
      } else {
        // Lenient about bare values that are not strict tokens (a boundary holding ':' or a
        // name with spaces, as some clients send): up to the next ";", blanks around dropped.
        const std::size_t end = value.find(';', at);
        parameterValue = std::string(trimOws(value.substr(at, end - at)));
        at = end == std::string_view::npos ? value.size() : end;
        // An empty bare value, as in `name=;`, is dropped.
        wellFormed = !parameterValue.empty();
      }
    }
    if (wellFormed) {
      _parameters.emplace_back(std::move(name), std::move(parameterValue));
    }
    // A malformed parameter: go on after the next ";".
    if (at < value.size() && value[at] != ';') {
      at = value.find(';', at);
      if (at == std::string_view::npos) break;
    }
  }
}

const std::string* HeaderParameters::find(std::string_view name) const {
  // Names are stored lower-cased, so lowering the wanted name makes the match case-insensitive.
  // The first of duplicate names wins.
  const std::string wanted = utf8::asciiLowered(name);
  for (const auto& [key, value] : _parameters) {
    if (key == wanted) return &value;
  }
  return nullptr;
}

std::optional<std::string> HeaderParameters::extended(std::string_view name) const {
  // A `name*` that fails to decode falls back to the plain `name`, as if it were absent.
  if (const std::string* ext = find(std::string(name) + "*")) {
    if (std::optional<std::string> decoded = decodeExtValue(*ext)) return decoded;
  }
  if (const std::string* plain = find(name)) return *plain;
  return std::nullopt;
}

std::optional<std::string> decodeExtValue(std::string_view extValue) {
  const std::size_t charsetEnd = extValue.find('\'');
  if (charsetEnd == std::string_view::npos) return std::nullopt;
  // The language tag between the two quotes is skipped, not checked.
  const std::size_t languageEnd = extValue.find('\'', charsetEnd + 1);
  if (languageEnd == std::string_view::npos) return std::nullopt;
  const std::string charset = utf8::asciiLowered(extValue.substr(0, charsetEnd));
  const bool latin1 = charset == "iso-8859-1";
  if (charset != "utf-8" && !latin1) return std::nullopt;

  std::string bytes;
  for (std::size_t i = languageEnd + 1; i < extValue.size(); ++i) {
    const char c = extValue[i];
    if (c != '%') {
      bytes += c;
      continue;
    }
    // A "%" needs two more bytes, so "%4" at the end makes the whole value fail.
    if (i + 2 >= extValue.size()) return std::nullopt;
    const int high = hexValue(extValue[i + 1]);
    const int low = hexValue(extValue[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (latin1) {
    std::string text;
    // ISO-8859-1 bytes equal their code points, so each byte is appended as one code point: "%E9"
    // becomes é.
    for (const unsigned char c : bytes) utf8::appendCodePoint(text, c);
    return text;
  }
  // Example: "UTF-8''%C3%A9" decodes to the bytes C3 A9, valid UTF-8 for é.
  if (!utf8::isValid(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pelmar::web
