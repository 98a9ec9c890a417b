#include "server/files/listing.h"

#include "server/files/listing_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {
namespace {

// --- order -------------------------------------------------------------------------------

// Rank of a code point in UTF-16 code-unit order: code points above U+FFFF are written with
// surrogates (D800..DFFF), which sort before U+E000..U+FFFF.
char32_t utf16Rank(char32_t cp) {
  return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp;
}

// UTF-16 code-unit order of two well-formed UTF-8 texts, without converting them.
bool utf16Less(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) {
    return false;
  }
  if (ia == a.end()) {
    return true;
  }
  std::size_t i = static_cast<std::size_t>(ia - a.begin());
  if (static_cast<unsigned char>(*ia) < 0x80 && static_cast<unsigned char>(*ib) < 0x80) {
    return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib);
  }
  // Both texts agree before `i`, so the code point that holds the first difference starts at
  // the same place in both.
  i = utf8::characterStart(a, i);
  return utf16Rank(utf8::decodeAt(a, i)) < utf16Rank(utf8::decodeAt(b, i));
}

}  // namespace

namespace listing {

// --- JSON --------------------------------------------------------------------------------

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

}  // namespace listing

// Written by hand: on the 100,000 files of the listing benchmark it takes 46 ms of CPU where
// building the same document with Boost.JSON and serializing it takes 181 ms
// (bench/listing_json_bench.cpp, median of 3, Release).
std::string listingJson(const std::vector<ListingEntry>& entries) {
  std::string out;
  std::size_t estimate = 2;
  for (const auto& e : entries) {
    estimate += 2 * e.path.size() + 120;
  }
  out.reserve(estimate);
  out += '[';
  bool first = true;
  for (const auto& e : entries) {
    if (!first) {
      out += ',';
    }
    first = false;
    out += e.folder ? R"({"type":"folder","path":)" : R"({"type":"file","path":)";
    listing::appendJsonString(out, e.path);
    out += R"(,"name":)";
    const std::string_view name = std::string_view(e.path).substr(e.nameStart);
    listing::appendJsonString(out, name);
    if (!e.folder) {
      out += R"(,"size":)";
      out += std::to_string(e.size);
      out += R"(,"mime":)";
      // The last dot of the whole path is in the name unless the name has none; a dot in a
      // folder above would leave a separator in the extension, which matches nothing too.
      listing::appendJsonString(out, mediaTypeOrDefault(name));
    }
    out += R"(,"modified":")";
    appendIsoLocalTime(out, e.seconds, e.micros);
    out += "\"}";
  }
  out += ']';
  return out;
}

namespace listing {
namespace {

// --- order and reply ---------------------------------------------------------------------

// The order of the whole listing follows from each folder's own: in a folder, a file sits
// where its name sorts, a subfolder where its name sorts, and the entries below the subfolder,
// whose paths all go on with "name/", where "name/" sorts. So each folder's entries are sorted
// by their short names alone, then read out depth first: once for the folders, once for the
// files.
struct Key {
  const char* name;  // the JSON object follows it
  std::uint32_t nameSize;
  std::uint32_t jsonSize;
  enum Kind : std::uint8_t { file, folder, below } kind;  // `below`: "name/"
  std::size_t node;                                       // of a folder's own entries
};

// The UTF-16 code-unit order of the keys' texts ("name", or "name/" below a folder).
bool keyLess(const Key& a, const Key& b) {
  const std::string_view x(a.name, a.nameSize);
  const std::string_view y(b.name, b.nameSize);
  const std::size_t common = std::min(x.size(), y.size());
  if (std::memcmp(x.data(), y.data(), common) != 0) {
    return utf16Less(x, y);
  }
  // One name starts the other, or both are the same folder's.
  const auto next = [](std::string_view text, const Key& key, std::size_t at) -> int {
    if (at < text.size()) return static_cast<unsigned char>(text[at]);
    return key.kind == Key::below ? '/' : -1;
  };
  // At most one of them is a character of a name, which sorts after "/" and the end alike
  // when it is beyond ASCII.
  return next(x, a, common) < next(y, b, common);
}

std::string joinSorted(const Batches& batches) {
  std::size_t nodes = 1;
  std::size_t size = 2;
  for (const auto& batch : batches) {
    nodes = std::max(nodes, batch->firstNode + static_cast<std::size_t>(batch->folders));
  }
  std::vector<std::vector<Key>> children(nodes);
  for (const auto& batch : batches) {
    auto& keys = children[batch->node];
    for (const auto& item : batch->items) {
      const char* name = batch->text.data() + item.start + item.pathSize - item.nameSize;
      if (item.folder < 0) {
        keys.push_back({name, item.nameSize, item.jsonSize, Key::file, 0});
      } else {
        const std::size_t node = batch->firstNode + static_cast<std::size_t>(item.folder);
        keys.push_back({name, item.nameSize, item.jsonSize, Key::folder, node});
        keys.push_back({name, item.nameSize, item.jsonSize, Key::below, node});
      }
      size += item.jsonSize + 1;
    }
  }
  for (auto& keys : children) {
    std::sort(keys.begin(), keys.end(), keyLess);
  }

  std::string out;
  out.reserve(size);
  out += '[';
  // Depth first without recursion, so that a deep tree cannot exhaust the stack.
  const auto readOut = [&](Key::Kind wanted) {
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};  // node, next key
    while (!stack.empty()) {
      auto& [node, at] = stack.back();
      if (at == children[node].size()) {
        stack.pop_back();
        continue;
      }
      const Key& key = children[node][at++];
      if (key.kind == Key::below) {
        stack.emplace_back(key.node, 0);
      } else if (key.kind == wanted) {
        if (out.size() > 1) {
          out += ',';
        }
        out.append(key.name + key.nameSize, key.jsonSize);
      }
    }
  };
  readOut(Key::folder);
  readOut(Key::file);
  out += ']';
  return out;
}

}  // namespace

std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace listing

std::string buildListingJson(const std::string& sharedRoot, const WalkHelpers& helpers) {
  if (sharedRoot.empty() || !listing::isExistingFolder(sharedRoot)) {
    return "[]";
  }
  listing::LeftOut leftOut;
  std::string json = listing::joinSorted(listing::walk(sharedRoot, helpers, leftOut));
  leftOut.tell(sharedRoot);
  return json;
}

}  // namespace pelmar
