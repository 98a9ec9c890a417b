#include "server/http/multipart_reader.h"

#include "server/http/header_parameters.h"
#include "server/http/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmar::multipart {

namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// A header name is an RFC 7230 token: visible ASCII without separators.
bool isTokenName(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::string* PartHeaders::find(std::string_view name) const {
  for (const auto& [fieldName, value] : _fields) {
    if (equalsIgnoringCase(fieldName, name)) {
      return &value;
    }
  }
  return nullptr;
}

void PartHeaders::add(std::string name, std::string value) {
  _fields.emplace_back(std::move(name), std::move(value));
}

void PartHeaders::appendToLast(std::string_view continuation) {
  if (_fields.empty()) {
    return;
  }
  std::string& value = _fields.back().second;
  if (!value.empty() && !continuation.empty()) {
    value += ' ';
  }
  value += continuation;
}

Reader::Reader(const std::string& boundary) : _delimiter("\r\n--" + boundary) {
  // The delimiter then holds exactly one CR, at its start. The search relies on that: the
  // stretches of data that partly match it cannot overlap, which keeps the search linear.
  if (boundary.find_first_of("\r\n") != std::string::npos) {
    fail("the boundary holds a line break");
    return;
  }
  // The first delimiter may open the body without a CRLF before it.
  _carry = "\r\n";
  _virtual = 2;
}

Reader::Status Reader::fail(std::string why) {
  _status = Status::failed;
  _error = std::move(why);
  return _status;
}

namespace {

// Every delimiter starts with these four bytes, and its only CR is the first of them.
constexpr std::size_t kOpening = 4;

// The first place in [from, end] where the data read "\r\n--", or npos; the data reach at
// least kOpening - 1 bytes past `end`. Sixteen places are tested at once where the processor
// allows it (in most data none matches: one test per 16 bytes); elsewhere a memchr for the CR.
std::size_t nextOpening(const char* data, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i dash = _mm_set1_epi8('-');
  const auto at = [&](std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + offset));
  };
  const auto openings = [&](std::size_t offset) {
    const __m128i found = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(at(offset), cr), _mm_cmpeq_epi8(at(offset + 1), lf)),
        _mm_and_si128(_mm_cmpeq_epi8(at(offset + 2), dash), _mm_cmpeq_epi8(at(offset + 3), dash)));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
  };
  // 64 places at a time first, each by its CR and its last dash. One stretch of 64 random bytes
  // in five holds a CR, but only one in a thousand such a pair: the branch stays predictable,
  // where a test of the CR alone costs a misprediction for every fifth stretch.
  const auto likely = [&](std::size_t offset) {
    return _mm_and_si128(_mm_cmpeq_epi8(at(offset), cr), _mm_cmpeq_epi8(at(offset + 3), dash));
  };
  for (; from <= end && end - from >= 63; from += 64) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(likely(0), likely(16)), _mm_or_si128(likely(32), likely(48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (std::size_t offset = 0; offset < 64; offset += 16) {
      if (const unsigned mask = openings(offset); mask != 0) {
        return from + offset + static_cast<std::size_t>(std::countr_zero(mask));
      }
    }
  }
  for (; from <= end && end - from >= 15; from += 16) {
    if (const unsigned mask = openings(0); mask != 0) {
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  while (from <= end) {
    const void* cr = std::memchr(data + from, '\r', end + 1 - from);
    if (cr == nullptr) return std::string::npos;
    from = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
    if (data[from + 1] == '\n' && data[from + 2] == '-' && data[from + 3] == '-') return from;
    ++from;
  }
  return std::string::npos;
}

}  // namespace

// Each place that opens like a delimiter is compared from there on. As the delimiter holds no
// CR past its first byte, a comparison ends before the next such place: no data byte is
// compared twice, and the whole search stays linear in `size` whatever the data.
std::size_t Reader::findDelimiter(const char* data, std::size_t size) const {
  const std::size_t m = _delimiter.size();
  if (size < m) {
    return std::string::npos;
  }
  const std::size_t end = size - m;
  for (std::size_t i = 0; i <= end; i += kOpening) {
    i = nextOpening(data, i, end);
    if (i == std::string::npos) {
      return std::string::npos;
    }
    if (std::memcmp(data + i, _delimiter.data(), m) == 0) {
      return i;
    }
  }
  return std::string::npos;
}

bool Reader::emitData(const char* data, std::size_t size, Sink& sink) {
  if (size == 0 || !_inPart) {
    return true;
  }
  if (!sink.onPartData(std::string_view(data, size))) {
    _status = Status::stopped;
    return false;
  }
  return true;
}

// Hands on the first `count` bytes of the carry, leaving out those that stand for the CRLF
// that the body did not hold.
bool Reader::emitCarry(std::size_t count, Sink& sink) {
  const std::size_t skipped = std::min(_virtual, count);
  _virtual -= skipped;
  return emitData(_carry.data() + skipped, count - skipped, sink);
}

std::size_t Reader::scan(std::string_view bytes, Sink& sink, bool& found) {
  const std::size_t m = _delimiter.size();
  found = false;
  // Where the longest end of data[0, size) that could begin a delimiter starts. The delimiter
  // holds one CR, at its start, so only the last CR can begin such an end.
  const auto tailStart = [&](const char* data, std::size_t size) {
    const std::size_t from = size > m - 1 ? size - (m - 1) : 0;
    const std::size_t cr = std::string_view(data + from, size - from).rfind('\r');
    if (cr == std::string_view::npos) {
      return size;
    }
    const std::size_t at = from + cr;
    return std::memcmp(data + at, _delimiter.data(), size - at) == 0 ? at : size;
  };

  std::size_t used = 0;
  if (!_carry.empty()) {
    if (_carry.size() + bytes.size() < m) {
      _carry.append(bytes);
      return bytes.size();
    }
    // Look across the seam: the carry and just enough of the new bytes to complete any
    // delimiter that starts in the carry.
    const std::size_t carried = _carry.size();
    const std::size_t take = std::min(bytes.size(), m - 1);
    _carry.append(bytes.substr(0, take));
    const std::size_t at = findDelimiter(_carry.data(), _carry.size());
    if (at != std::string::npos) {
      found = true;
      const bool keepGoing = emitCarry(at, sink);
      _carry.clear();
      _virtual = 0;
      return keepGoing ? at + m - carried : 0;
    }
    if (take == bytes.size()) {
      const std::size_t keep = tailStart(_carry.data(), _carry.size());
      if (!emitCarry(keep, sink)) {
        return 0;
      }
      _carry.erase(0, keep);
      return bytes.size();
    }
    // Every delimiter that could start in the carry has been ruled out.
    if (!emitCarry(carried, sink)) {
      return 0;
    }
    _carry.clear();
    _virtual = 0;
  }

  const std::string_view rest = bytes.substr(used);
  const std::size_t at = findDelimiter(rest.data(), rest.size());
  if (at != std::string::npos) {
    found = true;
    if (!emitData(rest.data(), at, sink)) {
      return 0;
    }
    return used + at + m;
  }
  const std::size_t keep = tailStart(rest.data(), rest.size());
  if (!emitData(rest.data(), keep, sink)) {
    return 0;
  }
  _carry.assign(rest.substr(keep));
  return bytes.size();
}

// What follows "--boundary": "--" closes the body; otherwise optional blanks and CRLF.
std::size_t Reader::readBoundaryTail(std::string_view bytes) {
  std::size_t i = 0;
  for (; i < bytes.size() && _status == Status::needMore && _state != State::headers; ++i) {
    const char c = bytes[i];
    switch (_state) {
      case State::afterDelimiter:
        if (c == '-') {
          _state = State::closingDash;
        } else if (isBlank(c)) {
          _state = State::padding;
        } else if (c == '\r') {
          _state = State::lineFeed;
        } else {
          fail("a boundary line is followed by other text");
        }
        break;
      case State::closingDash:
        if (c == '-') {
          _status = Status::done;
        } else {
          fail("a boundary line is followed by other text");
        }
        break;
      case State::padding:
        if (c == '\r') {
          _state = State::lineFeed;
        } else if (!isBlank(c)) {
          fail("a boundary line is followed by other text");
        }
        break;
      case State::lineFeed:
        if (c == '\n') {
          _state = State::headers;
          _line.clear();
          _headers.clear();
          _headerBytes = 0;
        } else {
          fail("a boundary line does not end with CRLF");
        }
        break;
      default:
        break;
    }
  }
  return i;
}

std::size_t Reader::readHeaders(std::string_view bytes, Sink& sink) {
  std::size_t i = 0;
  while (i < bytes.size() && _state == State::headers && _status == Status::needMore) {
    const void* lf = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
    const std::size_t end =
        lf == nullptr ? bytes.size()
                      : static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    _headerBytes += end - i;
    if (_headerBytes > kMaxHeaderBytes) {
      fail("a part's headers are too long");
      return end;
    }
    _line.append(bytes.substr(i, end - i));
    i = end;
    if (lf == nullptr) {
      break;
    }
    if (_line.size() < 2 || _line[_line.size() - 2] != '\r') {
      fail("a part header line does not end with CRLF");
      return i;
    }
    _line.resize(_line.size() - 2);
    if (!headerLine(_line, sink)) {
      return i;
    }
    _line.clear();
  }
  return i;
}

bool Reader::headerLine(std::string_view line, Sink& sink) {
  if (line.empty()) {
    _state = State::scanning;
    _inPart = true;
    // The CRLF that ends the headers may also be the one of an immediate delimiter.
    _carry = "\r\n";
    _virtual = 2;
    if (!sink.onPartBegin(_headers)) {
      _status = Status::stopped;
      return false;
    }
    return true;
  }
  if (line.find_first_of("\r\n") != std::string_view::npos || !utf8::isValid(line)) {
    fail("a part header line is not valid UTF-8 text");
    return false;
  }
  if (isBlank(line.front())) {
    if (_headers.empty()) {
      fail("a part header starts with a continuation line");
      return false;
    }
    _headers.appendToLast(trimBlanks(line));
    return true;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !isTokenName(line.substr(0, colon))) {
    fail("a part header line is malformed");
    return false;
  }
  _headers.add(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  return true;
}

Reader::Status Reader::feed(std::string_view bytes, Sink& sink) {
  try {
    while (!bytes.empty() && _status == Status::needMore) {
      std::size_t used = 0;
      if (_state == State::scanning) {
        bool found = false;
        used = scan(bytes, sink, found);
        if (_status != Status::needMore) {
          break;
        }
        if (found) {
          if (_inPart) {
            _inPart = false;
            if (!sink.onPartEnd()) {
              _status = Status::stopped;
              break;
            }
          }
          _state = State::afterDelimiter;
        }
      } else if (_state == State::headers) {
        used = readHeaders(bytes, sink);
      } else {
        used = readBoundaryTail(bytes);
      }
      bytes.remove_prefix(used);
    }
  } catch (...) {
    fail("reading stopped by an error");
    throw;
  }
  return _status;
}

Reader::Status Reader::finish() {
  if (_status == Status::needMore) {
    fail("the body ends before its closing boundary");
  }
  return _status;
}

std::optional<std::string> boundaryFromContentType(std::string_view contentType) {
  const web::HeaderParameters parameters(contentType);
  const std::string* boundary = parameters.find("boundary");
  if (boundary == nullptr || boundary->empty()) return std::nullopt;
  return *boundary;
}

PartKind classifyPart(std::string_view contentDisposition) {
  const web::HeaderParameters parameters(contentDisposition);
  const std::string* name = parameters.find("name");
  if (name == nullptr) return PartKind::other;
  if (*name == "paths") return PartKind::path;
  if (*name == "files") return PartKind::file;
  return PartKind::other;
}

std::string fileNameOf(std::string_view contentDisposition) {
  const web::HeaderParameters parameters(contentDisposition);
  std::optional<std::string> name = parameters.extended("filename");
  if (!name || name->empty()) return "uploaded_file";
  return std::move(*name);
}

}  // namespace pelmar::multipart
