#include "server/http/content_disposition.h"

#include "server/http/utf8.h"

#include <algorithm>
#include <array>

namespace pelmar::web {

namespace {

// RFC 8187 attr-char: what may stay unescaped in an ext-value.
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

// What every client reads back unchanged from a quoted `filename`. Not "%": browsers and wget
// percent-decode that parameter, so "a%20b.txt" would be saved as "a b.txt".
bool isPlainChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case ';':
    case '=':
    case '@':
    case '[':
    case ']':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// Latin letters U+00C0 to U+017F without their accents; "" where there is no plain form.
constexpr std::array<const char*, 0xC0> kLatinFolds = {
    "A", "A", "A",  "A",  "A", "A", "AE", "C", "E", "E",  "E", "E", "I", "I", "I",  "I",
    "D", "N", "O",  "O",  "O", "O", "O",  "x", "O", "U",  "U", "U", "U", "Y", "Th", "ss",
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e",  "e", "e", "i", "i", "i",  "i",
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u",  "u", "u", "u", "y", "th", "y",
    "A", "a", "A",  "a",  "A", "a", "C",  "c", "C", "c",  "C", "c", "C", "c", "D",  "d",
    "D", "d", "E",  "e",  "E", "e", "E",  "e", "E", "e",  "E", "e", "G", "g", "G",  "g",
    "G", "g", "G",  "g",  "H", "h", "H",  "h", "I", "i",  "I", "i", "I", "i", "I",  "i",
    "I", "i", "IJ", "ij", "J", "j", "K",  "k", "k", "L",  "l", "L", "l", "L", "l",  "L",
    "l", "L", "l",  "N",  "n", "N", "n",  "N", "n", "'n", "N", "n", "O", "o", "O",  "o",
    "O", "o", "OE", "oe", "R", "r", "R",  "r", "R", "r",  "S", "s", "S", "s", "S",  "s",
    "S", "s", "T",  "t",  "T", "t", "T",  "t", "U", "u",  "U", "u", "U", "u", "U",  "u",
    "U", "u", "U",  "u",  "W", "w", "Y",  "y", "Y", "Z",  "z", "Z", "z", "Z", "z",  "s",
};

static_assert(std::ranges::none_of(kLatinFolds, [](const char* fold) { return fold == nullptr; }),
              "a fold for every letter of the range");

// The plain form of one character of a name, or "" when it has none.
std::string_view folded(char32_t cp) {
  if (cp >= 0xC0 && cp < 0xC0 + kLatinFolds.size()) return kLatinFolds[cp - 0xC0];
  switch (cp) {
    case 0xA0:    // no-break space
    case 0x202F:  // narrow no-break space, before French ":" or "?"
      return " ";
    case 0x2018:
    case 0x2019:
      return "'";
    case 0x2013:
    case 0x2014:
      return "-";
    case 0x2026:
      return "...";
    case 0x20AC:
      return "EUR";
    default:
      return "";
  }
}

// The name for clients that read only `filename`: printable ASCII, accents folded, and one "_"
// for each character that has no plain form (or byte that is not UTF-8).
std::string asciiFallback(std::string_view name) {
  std::string fallback;
  fallback.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      const bool printable = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
      fallback += printable ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequenceLength(name.substr(i));
    if (length == 0) {
      fallback += '_';
      ++i;
      continue;
    }
    const std::string_view plain = folded(utf8::decodeAt(name, i));
    if (plain.empty()) {
      fallback += '_';
    } else {
      fallback += plain;
    }
    i += length;
  }
  return fallback;
}

}  // namespace

std::string contentDisposition(std::string_view fileName, bool displayInPlace) {
  std::string value = displayInPlace ? "inline" : "attachment";
  value += "; filename=\"" + asciiFallback(fileName) + "\"";

  bool plain = true;
  for (const unsigned char c : fileName) plain = plain && isPlainChar(c);
  if (plain) return value;

  static constexpr char kHex[] = "0123456789ABCDEF";
  value += "; filename*=UTF-8''";
  for (const unsigned char c : fileName) {
    if (isAttrChar(c)) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 0xf];
    }
  }
  return value;
}

}  // namespace pelmar::web
