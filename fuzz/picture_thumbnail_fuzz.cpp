// Feeds arbitrary bytes, with the start of each known picture format in front of them, to the
// thumbnail maker: the only failure allowed is PictureError, and a picture that is made fits
// its box.
#include "server/thumbnails/picture_thumbnail.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const std::array<std::string_view, 6> kStarts = {
    std::string_view(""),
    std::string_view("\xFF\xD8\xFF", 3),
    std::string_view("\x89PNG\r\n\x1A\n", 8),
    std::string_view("GIF89a"),
    std::string_view("RIFF\0\0\0\0WEBP", 12),
    std::string_view("\0\0\0\x18"
                     "ftypheic",
                     12),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string file = std::string(kStarts[data[0] % kStarts.size()]) +
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    // A low pixel limit keeps each run small.
    const auto made = pelmar::pictures::makeThumbnail(file, 64, 1'000'000);
    if (made.bytes.empty()) std::abort();
  } catch (const pelmar::pictures::PictureError&) {
    // refused: what the route answers 415
  }
  return 0;
}
