/*
 * Checks, decodes, encodes and repairs UTF-8 text, and trims ASCII and Unicode white space.
 * sequenceLength alone decides what is well formed: isValid walks the text with it,
 * appendReplacingInvalid copies ASCII runs whole and asks it at each non-ASCII byte, and decodeAt
 * trusts a position it has already accepted. trimBlanks strips both ends with leadingSpace, and
 * trailingSpace reuses leadingSpace on the last few bytes.
 */
#include "server/http/utf8.h"

namespace pelmar::utf8 {

namespace {

// Lengths of the Unicode white-space characters that may open or close `text`.
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const char c = text.front();
  // Space plus tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D), each
  // one byte.
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    return 1;
  }
  // These are matched by their UTF-8 bytes, none longer than three, which is why trailingSpace
  // tries no suffix longer than three bytes.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                               "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  for (const std::string_view space : kWide) {
    if (text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  // A suffix counts only when leadingSpace consumes all of it: for text ending in U+00A0 (C2 A0),
  // the one-byte suffix A0 fails and the two-byte suffix matches, so 2 is returned.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view end = text.substr(text.size() - length);
    if (leadingSpace(end) == length) {
      return length;
    }
  }
  return 0;
}

}  // namespace

std::size_t sequenceLength(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    return 1;
  }
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return cont(1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 the second byte must be A0..BF, which refuses overlong forms; after ED it must be
    // 80..9F, which refuses the surrogates.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs 90..BF against overlong forms, and F4 needs 80..8F so nothing passes U+10FFFF; lead
    // bytes F5 and above reach the final 0.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

bool isValid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequenceLength(text.substr(i));
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

// Does no checking: the length comes from the lead byte alone, so `i` must be where sequenceLength
// accepted a sequence. For C3 A9: (0x03 << 6) | 0x29 = U+00E9.
char32_t decodeAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  const char32_t b0 = b(0);
  if (b0 < 0x80) {
    return b0;
  }
  if (b0 < 0xE0) {
    return ((b0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (b0 < 0xF0) {
    return ((b0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  return ((b0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Steps back over continuation bytes (10xxxxxx) and stops at 0 even if that byte is one too; `i`
// must be below s.size().
std::size_t characterStart(std::string_view s, std::size_t i) {
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
  }
  return i;
}

// Picks the shortest form by range: U+00E9 is below 0x800, so it becomes C3 A9.
void appendCodePoint(std::string& out, char32_t cp) {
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

// Names on Linux are bytes; the listing is JSON text. A byte that does not belong to a
// well-formed sequence becomes U+FFFD, so the entry still shows.
void appendReplacingInvalid(std::string& out, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    // Copies each run of ASCII bytes with a single append.
    std::size_t run = i;
    while (run < name.size() && static_cast<unsigned char>(name[run]) < 0x80) {
      ++run;
    }
    out.append(name.data() + i, run - i);
    i = run;
    if (i == name.size()) {
      break;
    }
    if (const std::size_t n = sequenceLength(name.substr(i))) {
      out.append(name.data() + i, n);
      i += n;
    } else {
      // Only the one offending byte is replaced and scanning resumes at the next, so "\xC3("
      // becomes U+FFFD followed by "(".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
}

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view trimBlanks(std::string_view text) {
  while (const std::size_t n = leadingSpace(text)) {
    text.remove_prefix(n);
  }
  while (const std::size_t n = trailingSpace(text)) {
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace pelmar::utf8
