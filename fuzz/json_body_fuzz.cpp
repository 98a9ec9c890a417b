// Feeds arbitrary bodies of the JSON change routes, under each charset label a client may
// give, to their decoding and parsing: the only failure allowed is BodyError, and whatever
// decodes is valid UTF-8.
#include "server/http/utf8.h"
#include "server/routes/json_body.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> kContentTypes = {
    "application/json",
    "application/json; charset=utf-8",
    "text/plain;charset=US-ASCII",
    "application/json; charset=\"iso-8859-1\"",
    "application/json; charset=windows-1252",
    "application/json; charset=utf-16",
    "application/json; charset=UTF-16LE",
    "application/json; charset=utf-16be",
    "application/json; charset=klingon",
    "application/json; x=1; charset = utf-8 ; y",
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view contentType = kContentTypes[data[0] % kContentTypes.size()];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  try {
    text = pelmar::changes::decodeBody(body, contentType);
  } catch (const pelmar::changes::BodyError&) {
    return 0;
  }
  check(pelmar::utf8::isValid(text));
  try {
    const auto path = pelmar::changes::parsePathBody(text);
    check(!path.path || pelmar::utf8::isValid(*path.path));
  } catch (const pelmar::changes::BodyError&) {
  }
  try {
    const auto rename = pelmar::changes::parseRenameBody(text);
    if (rename.newName) check(pelmar::utf8::isValid(pelmar::utf8::trimBlanks(*rename.newName)));
  } catch (const pelmar::changes::BodyError&) {
  }
  return 0;
}
