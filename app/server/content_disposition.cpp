/*
 * Builds a Content-Disposition value: "inline" for a file shown in place, otherwise an attachment
 * with an ASCII filename in which every byte outside printable ASCII, every quote and every
 * backslash becomes '_'. When that fallback differs from the name, an RFC 5987 filename* follows,
 * with the UTF-8 bytes percent-encoded.
 */
#include "server/content_disposition.h"

namespace pelmar::web {

namespace {

// RFC 5987 attr-char: what may stay unescaped in an ext-value.
bool isAttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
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

}  // namespace

std::string contentDisposition(std::string_view fileName, bool displayInPlace) {
  if (displayInPlace) return "inline";

  std::string fallback;
  fallback.reserve(fileName.size());
  for (unsigned char c : fileName) {
    bool safe = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    fallback += safe ? static_cast<char>(c) : '_';
  }
  std::string value = "attachment; filename=\"" + fallback + "\"";
  // "résumé.pdf" gives the fallback "r__sum__.pdf", since é is two bytes, then
  // filename*=UTF-8''r%C3%A9sum%C3%A9.pdf.
  if (fallback == fileName) return value;

  static constexpr char kHex[] = "0123456789ABCDEF";
  value += "; filename*=UTF-8''";
  for (unsigned char c : fileName) {
    if (isAttrChar(c)) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      // High nibble, then low nibble, in upper-case hex.
      value += kHex[c >> 4];
      value += kHex[c & 0xf];
    }
  }
  return value;
}

}  // namespace pelmar::web
