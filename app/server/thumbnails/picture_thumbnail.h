#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Small pictures of photos, made from the file's bytes: JPEG decoded at 1/2 to 1/8 of its size
// by libjpeg-turbo, PNG, WebP, GIF (its first frame) and HEIF, EXIF orientation applied. The
// result is a JPEG, or a PNG where the picture has transparency.
namespace pelmar::pictures {

// Beyond this many pixels in the source a picture is refused: memory per decode stays bounded
// (50 megapixels holds every phone's photos, 200 MB decoded at most).
inline constexpr std::uint64_t kMaxPixels = 50'000'000;
// Beyond this many bytes a file is not read to make a picture of it.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{96} << 20;

class PictureError : public std::runtime_error {
 public:
  enum class Kind { unsupported, tooLarge, corrupt };
  PictureError(Kind kind, const char* what) : std::runtime_error(what), _kind(kind) {}
  Kind kind() const { return _kind; }

 private:
  Kind _kind;
};

struct Thumbnail {
  std::string bytes;
  std::string_view mediaType;  // "image/jpeg" or "image/png"
};

// A picture that fits in `box` × `box` pixels, never larger than the source. Throws
// PictureError for a file that is not a picture of a known format, is corrupt, or is too big.
Thumbnail makeThumbnail(std::string_view file, unsigned box, std::uint64_t maxPixels = kMaxPixels);

}  // namespace pelmar::pictures
