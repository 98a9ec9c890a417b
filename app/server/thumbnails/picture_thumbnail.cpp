/*
 * Turns the bytes of a picture file into a small JPEG or PNG. makeThumbnail picks a decoder from
 * the leading bytes, and each decoder checks the declared size against maxPixels before it
 * allocates pixels, returning an Image of packed RGB or RGBA rows. JPEG and WebP already decode
 * close to the box. The Image is then shrunk by box averaging and turned by the JPEG's EXIF
 * orientation. It is written as PNG when some pixel is not fully opaque, otherwise as JPEG after
 * the alpha is dropped.
 */
#include "server/thumbnails/picture_thumbnail.h"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace pelmar::pictures {

namespace {

using Kind = PictureError::Kind;

// Rows follow each other with no padding, channels bytes per pixel, so pixel (x, y) starts at (y *
// width + x) * channels.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 3;  // RGB, or RGBA
  std::vector<unsigned char> pixels;
};

void checkSize(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  if (width == 0 || height == 0) throw PictureError(Kind::corrupt, "a picture without pixels");
  // The product is taken in 64 bits; 8000 × 7000 gives 56,000,000 pixels, which is past the
  // default 50,000,000 and is refused as too large.
  if (width * height > maxPixels) throw PictureError(Kind::tooLarge, "too many pixels");
}

// Fits the picture in box × box by averaging the source pixels that each one covers.
Image shrink(const Image& source, unsigned box) {
  // Scale is capped at 1, so a picture already inside the box comes back unchanged and is never
  // enlarged. For example, 4000 × 3000 into 256 gives a scale of 0.064 and an output of 256 × 192.
  const double scale =
      std::min(1.0, static_cast<double>(box) / std::max(source.width, source.height));
  if (scale >= 1.0) return source;
  Image out;
  out.channels = source.channels;
  // Each side is at least 1: a 10000 × 1 strip into 64 still gives 64 × 1.
  out.width = std::max(1U, static_cast<unsigned>(std::lround(source.width * scale)));
  out.height = std::max(1U, static_cast<unsigned>(std::lround(source.height * scale)));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  const unsigned c = source.channels;
  for (unsigned y = 0; y < out.height; ++y) {
    // Output row y averages source rows y0 up to y1. For 3000 rows into 192, each output row
    // covers 15 or 16 source rows. The max below keeps a span from being empty when rounding
    // leaves the sizes nearly equal.
    const unsigned y0 =
        static_cast<unsigned>(static_cast<std::uint64_t>(y) * source.height / out.height);
    const unsigned y1 = std::max(y0 + 1, static_cast<unsigned>(static_cast<std::uint64_t>(y + 1) *
                                                               source.height / out.height));
    for (unsigned x = 0; x < out.width; ++x) {
      const unsigned x0 =
          static_cast<unsigned>(static_cast<std::uint64_t>(x) * source.width / out.width);
      const unsigned x1 = std::max(x0 + 1, static_cast<unsigned>(static_cast<std::uint64_t>(x + 1) *
                                                                 source.width / out.width));
      // One sum per channel, up to four, taken in 64 bits.
      std::uint64_t sums[4] = {0, 0, 0, 0};
      for (unsigned sy = y0; sy < y1; ++sy) {
        const unsigned char* row =
            &source.pixels[(static_cast<std::size_t>(sy) * source.width + x0) * c];
        for (unsigned sx = x0; sx < x1; ++sx, row += c) {
          for (unsigned k = 0; k < c; ++k) sums[k] += row[k];
        }
      }
      const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      unsigned char* to = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * c];
      for (unsigned k = 0; k < c; ++k) {
        // Adding count / 2 rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
        to[k] = static_cast<unsigned char>((sums[k] + count / 2) / count);
      }
    }
  }
  return out;
}

// EXIF orientation 2 to 8 (TIFF 6.0, tag 274): the flips and turns that show the picture upright.
Image orient(const Image& source, int orientation) {
  // 1 and any value outside 2 to 8 leave the picture as it is.
  if (orientation < 2 || orientation > 8) return source;
  const unsigned w = source.width;
  const unsigned h = source.height;
  // Orientations 5 to 8 swap the axes, so 4000 × 3000 becomes 3000 × 4000; the pixel count, and so
  // the buffer size, stay the same.
  const bool turned = orientation >= 5;
  Image out;
  out.channels = source.channels;
  out.width = turned ? h : w;
  out.height = turned ? w : h;
  out.pixels.resize(source.pixels.size());
  for (unsigned y = 0; y < out.height; ++y) {
    for (unsigned x = 0; x < out.width; ++x) {
      // Maps backwards: for each output pixel the switch finds the source pixel it comes from, so
      // each output pixel is written exactly once.
      unsigned sx = x;
      unsigned sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          // For case 6, output (0, 0) takes source (0, h - 1), the bottom-left pixel, so the
          // source's left column becomes the top row read right to left.
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y;
          sy = x;
          break;  // 8
      }
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * out.channels],
                  &source.pixels[(static_cast<std::size_t>(sy) * w + sx) * source.channels],
                  source.channels);
    }
  }
  return out;
}

int exifOrientation(std::string_view file) {
  ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(file.data()),
                                           static_cast<unsigned int>(file.size()));
  // No readable EXIF gives 1, which orient leaves untouched.
  if (data == nullptr) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
      entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  }
  exif_data_unref(data);
  return orientation;
}

// Owns a turbojpeg handle and destroys it on every way out, including the throws; a null handle
// becomes bad_alloc.
struct TurboHandle {
  tjhandle handle;
  explicit TurboHandle(tjhandle h) : handle(h) {
    if (handle == nullptr) throw std::bad_alloc();
  }
  ~TurboHandle() { tjDestroy(handle); }
  TurboHandle(const TurboHandle&) = delete;
  TurboHandle& operator=(const TurboHandle&) = delete;
};

Image decodeJpeg(std::string_view file, unsigned box, std::uint64_t maxPixels) {
  TurboHandle tj(tjInitDecompress());
  auto* data = reinterpret_cast<const unsigned char*>(file.data());
  const auto size = static_cast<unsigned long>(file.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data, size, &width, &height, &subsampling, &colorspace) != 0) {
    throw PictureError(Kind::corrupt, "a JPEG whose header cannot be read");
  }
  checkSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), maxPixels);
  // The smallest of the decoder's own scales that still covers the box.
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  // Starts at full size, and the loop keeps the factor whose longer side is smallest yet still at
  // least box. With a 4000-pixel side and box 256, 1/8 gives 500, which wins over 1/4's 1000 and
  // 1/2's 2000.
  tjscalingfactor chosen{1, 1};
  int chosenSide = std::max(width, height);
  for (int i = 0; i < count; ++i) {
    const int side = TJSCALED(std::max(width, height), factors[i]);
    if (side >= static_cast<int>(box) && side < chosenSide) {
      chosen = factors[i];
      chosenSide = side;
    }
  }
  Image image;
  image.width = static_cast<unsigned>(TJSCALED(width, chosen));
  image.height = static_cast<unsigned>(TJSCALED(height, chosen));
  // Three bytes per pixel for TJPF_RGB; pitch 0 below means rows packed at width × 3.
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  if (tjDecompress2(tj.handle, data, size, image.pixels.data(), static_cast<int>(image.width), 0,
                    static_cast<int>(image.height), TJPF_RGB, TJFLAG_FASTDCT) != 0 &&
      tjGetErrorCode(tj.handle) != TJERR_WARNING) {  // a cut-off file still shows its top
    throw PictureError(Kind::corrupt, "a JPEG that cannot be decoded");
  }
  return image;
}

Image decodePng(std::string_view file, std::uint64_t maxPixels) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, file.data(), file.size()) == 0) {
    throw PictureError(Kind::corrupt, "a PNG whose header cannot be read");
  }
  // Frees libpng's read state on every way out once the begin has succeeded, including the throws.
  struct Freed {
    png_image& png;
    ~Freed() { png_image_free(&png); }
  } freed{png};
  checkSize(png.width, png.height, maxPixels);
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Asks libpng to convert whatever the file holds into 8-bit RGB or RGBA.
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.channels = alpha ? 4 : 3;
  // PNG_IMAGE_SIZE reads the format just set, so the buffer is width × height × channels.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    throw PictureError(Kind::corrupt, "a PNG that cannot be decoded");
  }
  return image;
}

Image decodeWebp(std::string_view file, unsigned box, std::uint64_t maxPixels) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) throw std::bad_alloc();
  auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  if (WebPGetFeatures(data, file.size(), &config.input) != VP8_STATUS_OK) {
    throw PictureError(Kind::corrupt, "a WebP whose header cannot be read");
  }
  const auto width = static_cast<unsigned>(config.input.width);
  const auto height = static_cast<unsigned>(config.input.height);
  checkSize(width, height, maxPixels);
  const bool alpha = config.input.has_alpha != 0;
  Image image;
  image.channels = alpha ? 4 : 3;
  // The same fit as shrink: 6000 × 4000 into 512 decodes straight to 512 × 341.
  const double scale = std::min(1.0, static_cast<double>(box) / std::max(width, height));
  image.width = std::max(1U, static_cast<unsigned>(std::lround(width * scale)));
  image.height = std::max(1U, static_cast<unsigned>(std::lround(height * scale)));
  if (scale < 1.0) {  // the decoder's own resampling, at no extra memory
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(image.width);
    config.options.scaled_height = static_cast<int>(image.height);
  } else {
    // No scaling was needed, so the declared size is used as it is.
    image.width = width;
    image.height = height;
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * image.channels);
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  // The decoder writes straight into image.pixels, in rows of width × channels bytes.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.width * image.channels);
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(data, file.size(), &config);
  // With external memory this leaves image.pixels alone and releases only the decoder's own state.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    // A WebP feature the decoder lacks is reported as unsupported rather than corrupt.
    throw PictureError(status == VP8_STATUS_UNSUPPORTED_FEATURE ? Kind::unsupported : Kind::corrupt,
                       "a WebP that cannot be decoded");
  }
  return image;
}

// Feeds DGifOpen from memory: at counts the bytes handed out, and a read near the end returns
// fewer than wanted, down to 0.
struct GifReader {
  std::string_view file;
  std::size_t at = 0;
  static int read(GifFileType* gif, GifByteType* into, int wanted) {
    auto* self = static_cast<GifReader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(wanted), self->file.size() - self->at);
    std::memcpy(into, self->file.data() + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }
};

// The first frame only: an animation of a thousand frames costs no more than one.
Image decodeGif(std::string_view file, std::uint64_t maxPixels) {
  GifReader reader{file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, &GifReader::read, &error);
  if (gif == nullptr) throw PictureError(Kind::corrupt, "a GIF whose header cannot be read");
  struct Closed {
    GifFileType* gif;
    ~Closed() { DGifCloseFile(gif, nullptr); }
  } closed{gif};
  // Negative screen sizes become 0, which checkSize refuses as corrupt.
  const auto width = static_cast<unsigned>(std::max(0, gif->SWidth));
  const auto height = static_cast<unsigned>(std::max(0, gif->SHeight));
  checkSize(width, height, maxPixels);
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 4;
  // The canvas starts fully transparent. Pixels the frame does not cover, or marks transparent,
  // stay so, which later makes the result a PNG.
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);  // transparent
  // -1 matches no pixel index, so without a graphics control block no colour is transparent.
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      // Every sub-block of the extension is read through, so the next record starts in the right
      // place; only a graphics control block sets transparent.
      while (block != nullptr) {
        GraphicsControlBlock control;
        if (code == GRAPHICS_EXT_FUNC_CODE &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      const GifImageDesc& frame = gif->Image;
      // A frame's own palette takes precedence over the global one.
      const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
      if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0) break;
      std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
      // An interlaced frame arrives in four passes, starting at rows 0, 4, 2 and 1 and stepping 8,
      // 8, 4 and 2, so each line read goes to its row in that order.
      const int passes = frame.Interlace ? 4 : 1;
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < passes; ++pass) {
        for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height;
             y += frame.Interlace ? kStep[pass] : 1) {
          if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return image;  // cut off
          const int ty = frame.Top + y;
          // A frame may lie partly outside the canvas; its rows and columns off the canvas are
          // still read but not drawn.
          if (ty < 0 || ty >= static_cast<int>(height)) continue;
          for (int x = 0; x < frame.Width; ++x) {
            const int tx = frame.Left + x;
            if (tx < 0 || tx >= static_cast<int>(width) ||
                line[static_cast<std::size_t>(x)] == transparent ||
                line[static_cast<std::size_t>(x)] >= colors->ColorCount) {
              continue;
            }
            const GifColorType& color = colors->Colors[line[static_cast<std::size_t>(x)]];
            unsigned char* to =
                &image.pixels[(static_cast<std::size_t>(ty) * width + static_cast<unsigned>(tx)) *
                              4];
            to[0] = color.Red;
            to[1] = color.Green;
            to[2] = color.Blue;
            to[3] = 255;
          }
        }
      }
      // The first frame ends the decode; later records are never read.
      return image;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  // Reached at the end of the file with no frame, when a record cannot be read, or when the frame
  // has no palette or no size.
  throw PictureError(Kind::corrupt, "a GIF without a frame");
}

Image decodeHeif(std::string_view file, std::uint64_t maxPixels) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      &heif_context_free);
  if (!context) throw std::bad_alloc();
  if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)
          .code != heif_error_Ok) {
    throw PictureError(Kind::corrupt, "a HEIF file that cannot be read");
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
    throw PictureError(Kind::corrupt, "a HEIF file without a picture");
  }
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      rawHandle, &heif_image_handle_release);
  // The declared size is checked before heif_decode_image allocates any pixels.
  checkSize(static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get()))),
            static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get()))),
            maxPixels);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* rawImage = nullptr;
  // The file's own turns and mirrors (irot, imir) are applied by the decoder.
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok) {
    throw PictureError(Kind::corrupt, "a HEIF picture that cannot be decoded");
  }
  std::unique_ptr<heif_image, decltype(&heif_image_release)> decoded(rawImage, &heif_image_release);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0) {
    throw PictureError(Kind::corrupt, "a HEIF picture without pixels");
  }
  Image image;
  image.width = static_cast<unsigned>(width);
  image.height = static_cast<unsigned>(height);
  image.channels = alpha ? 4 : 3;
  // Rows are copied one at a time because the plane's stride may be wider than width × channels.
  const std::size_t row = static_cast<std::size_t>(image.width) * image.channels;
  image.pixels.resize(row * image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    std::memcpy(&image.pixels[y * row],
                plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
  }
  return image;
}

bool isHeif(std::string_view file) {
  // Only a file with "ftyp" at bytes 4 to 7 is passed to libheif, and only its first 64 bytes at
  // most.
  if (file.size() < 12 || file.substr(4, 4) != "ftyp") return false;
  const heif_filetype_result kind =
      heif_check_filetype(reinterpret_cast<const std::uint8_t*>(file.data()),
                          static_cast<int>(std::min<std::size_t>(file.size(), 64)));
  // A "maybe" is also tried; a file that libheif then cannot read fails in decodeHeif as corrupt.
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

bool hasTransparency(const Image& image) {
  // A three-channel picture is opaque; for RGBA, one alpha below 255 is enough.
  if (image.channels != 4) return false;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return true;
  }
  return false;
}

Image withoutAlpha(const Image& image) {
  if (image.channels == 3) return image;
  Image out{image.width, image.height, 3, {}};
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // i steps by 4 and j by 3, so pixel n moves from byte 4n to byte 3n, dropping its alpha.
  for (std::size_t i = 0, j = 0; i < image.pixels.size(); i += 4, j += 3) {
    std::memcpy(&out.pixels[j], &image.pixels[i], 3);
  }
  return out;
}

std::string encodeJpeg(const Image& image) {
  TurboHandle tj(tjInitCompress());
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Quality 82 with 4:2:0 chroma; turbojpeg allocates out, so it is freed on both paths.
  if (tjCompress2(tj.handle, image.pixels.data(), static_cast<int>(image.width), 0,
                  static_cast<int>(image.height), TJPF_RGB, &out, &size, TJSAMP_420, 82,
                  TJFLAG_FASTDCT) != 0) {
    tjFree(out);
    throw std::runtime_error("the small picture could not be written as JPEG");
  }
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

std::string encodePng(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  // RGBA is right here because encodePng is reached only for four-channel pictures;
  // hasTransparency is false for three.
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed; the second writes into a
  // string of that size, which is then trimmed to what was written.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error("the small picture could not be written as PNG");
  }
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) ==
      0) {
    throw std::runtime_error("the small picture could not be written as PNG");
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

Thumbnail makeThumbnail(std::string_view file, unsigned box, std::uint64_t maxPixels) {
  // A box of 0 is taken as 1, the smallest picture asked of the decoders.
  box = std::max(1U, box);
  Image image;
  int orientation = 1;
  const auto starts = [&](std::string_view magic) { return file.substr(0, magic.size()) == magic; };
  if (starts("\xFF\xD8\xFF")) {
    image = decodeJpeg(file, box, maxPixels);
    // Only JPEG reads EXIF orientation here; HEIF's turns are applied by its own decoder, and the
    // other formats stay as stored.
    orientation = exifOrientation(file);
  } else if (starts("\x89PNG\r\n\x1A\n")) {
    image = decodePng(file, maxPixels);
  } else if (starts("GIF87a") || starts("GIF89a")) {
    image = decodeGif(file, maxPixels);
  } else if (starts("RIFF") && file.size() >= 12 && file.substr(8, 4) == "WEBP") {
    image = decodeWebp(file, box, maxPixels);
  } else if (isHeif(file)) {
    image = decodeHeif(file, maxPixels);
  } else {
    throw PictureError(Kind::unsupported, "not a picture of a known format");
  }
  // Shrinking first means orient moves the small picture's pixels, not the source's: orientation 6
  // turns a 256 × 192 result into 192 × 256.
  image = orient(shrink(image, box), orientation);
  // mediaType views string literals, so it stays valid after the return.
  if (hasTransparency(image)) return {encodePng(image), "image/png"};
  return {encodeJpeg(withoutAlpha(image)), "image/jpeg"};
}

}  // namespace pelmar::pictures
