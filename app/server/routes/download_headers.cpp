/*
 * Helpers for a download reply's headers, each a function of its arguments alone: matching
 * If-None-Match against the file's entity tag, reading an HTTP date into seconds since 1970,
 * telling whether a media type is text and whether a file's first bytes are UTF-8, and
 * percent-encoding the query bytes that an address may not hold. The helpers in the unnamed
 * namespace feed parseHttpDate: number reads each digit field, monthOf and timeOfDay read the
 * month and the clock, and civil joins them. If any field fails, the whole date comes out empty.
 */
#include "server/routes/download_headers.h"

#include "server/http/utf8.h"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>

namespace pelmar::web {

namespace {

// Only spaces and tabs are stripped.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view opaqueTag(std::string_view tag) {
  // Drops the weak prefix so that W/"x" and "x" compare equal on both sides.
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986 §3.4: what a query may hold as it stands.
bool allowedInQuery(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?%";
  // Bytes from 0x80 up are never allowed, so each byte of a multibyte character gets encoded. A
  // '%' passes here only because normalizedQuery has already checked that it starts an escape.
  return c < 0x80 && kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "6 " or "" fails, so a stray character in a date field
  // rejects the date.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<unsigned> monthOf(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    // Months count from 1, as std::chrono::month wants: "Nov" gives 11. Case matters, so "nov"
    // fails.
    if (name == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

// "HH:MM:SS" in seconds.
std::optional<std::int64_t> timeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = number(text.substr(0, 2));
  const auto m = number(text.substr(3, 2));
  const auto s = number(text.substr(6, 2));
  // A seconds value of 60 lets a leap second through. 08:49:37 gives 31777.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return (*h * 3600LL) + (*m * 60LL) + *s;
}

std::optional<std::int64_t> civil(int year, std::optional<unsigned> month, std::optional<int> day,
                                  std::optional<std::int64_t> time) {
  if (!month || !day || !time || *day < 1) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{*month},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() rejects days that the month lacks, such as 30 Feb or 29 Feb 1900.
  if (!date.ok()) return std::nullopt;
  // Days since 1970-01-01 times 86400, plus the clock: 6 Nov 1994 is day 9075, so 08:49:37 that
  // day gives 784080000 + 31777 = 784111777.
  return (std::int64_t{std::chrono::sys_days{date}.time_since_epoch().count()} * 86400) + *time;
}

}  // namespace

bool ifNoneMatchHolds(std::string_view ifNoneMatch, std::string_view entityTag) {
  ifNoneMatch = trimmed(ifNoneMatch);
  // Only a value that is exactly "*" after trimming matches anything. A "*" inside a list is not a
  // quoted tag, so the scan ends with false.
  if (ifNoneMatch == "*") return true;
  const std::string_view ours = opaqueTag(entityTag);
  std::size_t i = 0;
  while (i < ifNoneMatch.size()) {
    const char c = ifNoneMatch[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // start stays before any W/, so the tag taken below keeps the prefix and opaqueTag removes it
    // as it does on our side. For the value W/"a", "b" and our tag "b", the first tag fails and
    // the second matches.
    if (ifNoneMatch.substr(i).starts_with("W/")) i += 2;
    // Anything that is not a quoted tag makes the whole value count as no match.
    if (i >= ifNoneMatch.size() || ifNoneMatch[i] != '"') return false;  // not a list of tags
    const std::size_t close = ifNoneMatch.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (opaqueTag(ifNoneMatch.substr(start, close + 1 - start)) == ours) return true;
    i = close + 1;
  }
  return false;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  text = trimmed(text);
  const std::size_t comma = text.find(',');
  // The comma's position and the length pick the form. IMF-fixdate has its comma after three
  // letters, is 29 characters long and ends in " GMT". Any other comma means RFC 850, and no comma
  // means asctime.
  if (comma == 3 && text.size() == 29 && text.substr(25) == " GMT") {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ') {
      return std::nullopt;
    }
    // The fields sit at fixed offsets: the day at 5, the month at 8, the year at 12 and the clock
    // at 17. The weekday name is not checked.
    const auto year = number(text.substr(12, 4));
    if (!year) return std::nullopt;
    return civil(*year, monthOf(text.substr(8, 3)), number(text.substr(5, 2)),
                 timeOfDay(text.substr(17, 8)));
  }
  if (comma != std::string_view::npos) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 70 on is of the 1900s.
    const std::string_view rest = trimmed(text.substr(comma + 1));
    // After the weekday and its comma, "06-Nov-94 08:49:37 GMT" is 22 characters, with the day at
    // 0, the month at 3, the year at 7 and the clock at 10.
    if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
        rest.substr(18) != " GMT") {
      return std::nullopt;
    }
    const auto year = number(rest.substr(7, 2));
    if (!year) return std::nullopt;
    // 94 becomes 1994, and 05 becomes 2005.
    return civil(*year + (*year >= 70 ? 1900 : 2000), monthOf(rest.substr(3, 3)),
                 number(rest.substr(0, 2)), timeOfDay(rest.substr(10, 8)));
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') {
    return std::nullopt;
  }
  // A day below 10 is padded with a space, as in "Nov  6", so the blank is dropped before number
  // reads it.
  std::string_view day = text.substr(8, 2);
  if (day.front() == ' ') day.remove_prefix(1);
  const auto year = number(text.substr(20, 4));
  if (!year) return std::nullopt;
  return civil(*year, monthOf(text.substr(4, 3)), number(day), timeOfDay(text.substr(11, 8)));
}

bool isTextualType(std::string_view mediaType) {
  // Parameters after ';' are dropped and the case is folded, so "Text/HTML; charset=x" counts as
  // text/html.
  const std::string type = utf8::asciiLowered(mediaType.substr(0, mediaType.find(';')));
  if (type.starts_with("text/")) return true;
  // Structured suffixes such as image/svg+xml or application/ld+json count as text.
  if (type.ends_with("+xml") || type.ends_with("+json")) return true;
  constexpr std::array<std::string_view, 7> kTextual = {
      "application/json",         "application/xml",        "application/javascript",
      "application/x-javascript", "application/ecmascript", "application/x-sh",
      "application/x-httpd-php"};
  for (const auto known : kTextual) {
    if (type == known) return true;
  }
  return false;
}

bool startsAsUtf8(std::string_view start, bool whole) {
  std::size_t i = 0;
  while (i < start.size()) {
    const auto c = static_cast<unsigned char>(start[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8::sequenceLength(start.substr(i));
    if (n > 0) {
      i += n;
      continue;
    }
    // The last bytes may be the beginning of a character that the file goes on with.
    const std::size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A bad sequence fails unless it is a short tail of a file that goes on. It is rejected when
    // it is the whole file, when it is a stray continuation byte, or when its full length is
    // present but invalid.
    if (whole || expected == 0 || start.size() - i >= expected) return false;
    for (std::size_t j = i + 1; j < start.size(); ++j) {
      if ((static_cast<unsigned char>(start[j]) & 0xC0) != 0x80) return false;
    }
    // The tail passes only if every byte after the lead is a continuation byte and the lead is one
    // that UTF-8 allows. So E2 82 at the end passes, while C0 does not.
    return c >= 0xC2 && c <= 0xF4;
  }
  return true;
}

std::optional<std::string> normalizedQuery(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    // A '%' must start a two-hex-digit escape that ends inside the query. "a%2" or "%zz" rejects
    // the whole query.
    if (c == '%' && (i + 2 >= query.size() || !isHex(query[i + 1]) || !isHex(query[i + 2]))) {
      return std::nullopt;
    }
    if (allowedInQuery(c)) {
      out += static_cast<char>(c);
    } else {
      // Other bytes are encoded in upper-case hex: a space becomes %20, and the byte 0xC3 becomes
      // %C3.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace pelmar::web
