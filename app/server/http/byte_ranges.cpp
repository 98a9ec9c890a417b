#include "server/http/byte_ranges.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace pelmar::web {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// 1*DIGIT, without sign or space; nothing on overflow.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

RangeAnswer answerRange(std::string_view range, std::uint64_t size) {
  const RangeAnswer whole;
  RangeAnswer unsatisfiable;
  unsatisfiable.kind = RangeAnswer::Kind::unsatisfiable;

  range = trim(range);
  const auto equals = range.find('=');
  if (equals == std::string_view::npos) {
    return whole;
  }
  if (!equalsIgnoringCase(trim(range.substr(0, equals)), "bytes")) {
    return whole;
  }
  const std::string_view spec = trim(range.substr(equals + 1));
  // Several ranges would need a multipart reply; the whole file serves them all at once.
  if (spec.find(',') != std::string_view::npos) {
    return whole;
  }
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return whole;
  }
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);

  RangeAnswer part;
  part.kind = RangeAnswer::Kind::part;
  if (firstText.empty()) {
    // "-N": the last N bytes, or the whole file when it is shorter.
    const auto suffix = digits(lastText);
    if (!suffix) {
      return whole;
    }
    if (*suffix == 0) {
      return unsatisfiable;
    }
    // An empty file has no byte to put in a Content-Range: its whole (empty) body is the answer.
    if (size == 0) {
      return whole;
    }
    part.length = std::min(*suffix, size);
    part.first = size - part.length;
    return part;
  }
  const auto first = digits(firstText);
  if (!first) {
    return whole;
  }
  std::optional<std::uint64_t> last;
  if (!lastText.empty()) {
    last = digits(lastText);
    if (!last || *last < *first) {
      return whole;  // not a valid range-spec: ignored
    }
  }
  if (*first >= size) {
    return unsatisfiable;
  }
  const std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  part.first = *first;
  part.length = end - *first + 1;
  return part;
}

bool ifRangeHolds(std::string_view ifRange, const FileValidators& validators) {
  ifRange = trim(ifRange);
  // An entity tag begins with a double quote, or with W/ for a weak one, which never matches.
  if (ifRange.starts_with('"') || ifRange.starts_with("W/")) {
    return ifRange == validators.entityTag;
  }
  return validators.dateIsStrong && ifRange == validators.lastModified;
}

}  // namespace pelmar::web
