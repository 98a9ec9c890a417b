// Feeds arbitrary header values to the parameter parser of Content-Type and Content-Disposition.
// Beyond not crashing: what it finds, written back as quoted strings, reads back the same; the
// part tests agree with it; and a download's Content-Disposition made from any name it finds
// holds no control character and gives that exact name back through filename*.
#include "server/http/content_disposition.h"
#include "server/http/header_parameters.h"
#include "server/http/multipart_reader.h"
#include "server/http/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const pelmar::web::HeaderParameters parameters(input);

  std::string rewritten = "form-data";
  for (const auto& [name, value] : parameters.all()) {
    check(!name.empty() && name == pelmar::utf8::asciiLowered(name));
    rewritten += "; " + name + "=" + quoted(value);
  }
  const pelmar::web::HeaderParameters again(rewritten);
  check(again.all() == parameters.all());

  using pelmar::multipart::PartKind;
  const PartKind kind = pelmar::multipart::classifyPart(input);
  const std::string* name = parameters.find("name");
  check((kind == PartKind::path) == (name != nullptr && *name == "paths"));
  check((kind == PartKind::file) == (name != nullptr && *name == "files"));

  const std::optional<std::string> boundary = pelmar::multipart::boundaryFromContentType(input);
  check(!boundary || !boundary->empty());

  const std::string fileName = pelmar::multipart::fileNameOf(input);
  check(!fileName.empty());
  for (const bool inPlace : {false, true}) {
    const std::string disposition = pelmar::web::contentDisposition(fileName, inPlace);
    for (const unsigned char c : disposition) check(c >= 0x20 && c < 0x7f);
    const pelmar::web::HeaderParameters read(disposition);
    check(read.leading() == (inPlace ? "inline" : "attachment"));
    check(read.find("filename") != nullptr);
    if (pelmar::utf8::isValid(fileName)) check(read.extended("filename") == fileName);
  }
  return 0;
}
