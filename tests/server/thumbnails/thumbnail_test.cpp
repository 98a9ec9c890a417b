// Small pictures of photos, asked of a real server over loopback: every format, EXIF
// orientation, corrupt and oversized files, revalidation after a change, confinement.

#include "support/server_fixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  unsigned char r, g, b;
};
// Pure colours, far enough apart that expectNear's tolerance of 40 per channel still tells them
// apart after JPEG loss.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// Row-major pixels with channels bytes each: 3 from a JPEG, 4 (RGBA) from a PNG.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<unsigned char> pixels;
  Rgb at(int x, int y) const {
    // For width 64 and 3 channels, at(4, 4) reads bytes 780 to 782; any alpha byte is ignored.
    const unsigned char* p = &pixels[static_cast<std::size_t>((y * width + x) * channels)];
    return {p[0], p[1], p[2]};
  }
};

// Quarters: red top left, green top right, blue bottom left, white bottom right.
std::vector<unsigned char> quarters(int width, int height) {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const Rgb c = y < height / 2 ? (right ? kGreen : kRed) : (right ? kWhite : kBlue);
      pixels.insert(pixels.end(), {c.r, c.g, c.b});
    }
  }
  return pixels;
}

std::string jpeg(int width, int height, const std::vector<unsigned char>& rgb) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows; 4:4:4 keeps full colour resolution so the quarters stay
  // sharp, at quality 95.
  tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// The JPEG with an EXIF block that holds only an orientation, right after its start marker.
std::string withOrientation(const std::string& jpegBytes, int orientation) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0\x12\x01\x03\0\x01\0\0\0", 10);
  tiff += static_cast<char>(orientation);
  tiff += std::string("\0\0\0\0\0\0", 6);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The length counts the payload and its own two bytes: 6 + 8 + 10 + 1 + 6 = 31 payload bytes
  // give 33, written high byte first.
  const std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  // Placed after the two start-marker bytes, ahead of every segment the encoder wrote.
  return jpegBytes.substr(0, 2) + segment + payload + jpegBytes.substr(2);
}

// The length is big-endian over the data alone, while the CRC covers type and data; IEND with no
// data gets length 0 and the CRC of its four letters.
std::string pngChunk(std::string_view type, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((data.size() >> shift) & 0xFF);
  const std::string body = std::string(type) + data;
  out += body;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
  return out;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A 1-bit greyscale PNG: black on the left half, white on the right; `rows` false leaves out
// the pixels (a header that claims a size and nothing more).
std::string oneBitPng(std::uint32_t width, std::uint32_t height, bool rows = true) {
  std::string header = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
  std::string raw;
  // Without rows the IDAT holds compressed empty data, so a file claiming 100000 by 100000 stays
  // under a hundred bytes.
  if (rows) {
    // Rows round up to whole bytes and each starts with a zero filter byte. For width 200 the
    // stride is 25 and bytes 12 on are 0xFF, so 96 pixels are black and 104 white.
    const std::size_t stride = (width + 7) / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
      raw += '\0';
      for (std::size_t i = 0; i < stride; ++i)
        raw += static_cast<char>(i >= stride / 2 ? 0xFF : 0x00);
    }
  }
  // compress needs room for the worst case and then sets size to what it used, which the resize
  // keeps.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

std::string rgbaPng(int width, int height) {
  std::vector<unsigned char> pixels;
  // Every pixel is blue with alpha 100, the value checked after the round trip.
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {0, 0, 255, 100});
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

Picture decoded(const HttpReply& reply) {
  Picture picture;
  const std::string& body = reply.body;
  // The decoder is picked by the reply's Content-Type; the checks are EXPECT, so a bad picture is
  // reported and the test goes on.
  if (reply.header("Content-Type") == "image/png") {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&png, body.data(), body.size()), 0);
    // Asking for RGBA before sizing makes PNG_IMAGE_SIZE count four bytes per pixel whatever the
    // stored format.
    png.format = PNG_FORMAT_RGBA;
    picture = {static_cast<int>(png.width), static_cast<int>(png.height), 4, {}};
    picture.pixels.resize(PNG_IMAGE_SIZE(png));
    EXPECT_NE(png_image_finish_read(&png, nullptr, picture.pixels.data(), 0, nullptr), 0);
    return picture;
  }
  EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(body.data());
  EXPECT_EQ(tjDecompressHeader3(tj, data, body.size(), &picture.width, &picture.height,
                                &subsampling, &colorspace),
            0);
  picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height * 3));
  tjDecompress2(tj, data, body.size(), picture.pixels.data(), picture.width, 0, picture.height,
                TJPF_RGB, 0);
  tjDestroy(tj);
  return picture;
}

void expectNear(Rgb got, Rgb want, const std::string& where) {
  EXPECT_NEAR(got.r, want.r, 40) << where;
  EXPECT_NEAR(got.g, want.g, 40) << where;
  EXPECT_NEAR(got.b, want.b, 40) << where;
}

class ThumbnailTest : public ServerTest {
 protected:
  // Encoding the path lets names such as ../secret.jpg or an empty one reach the server as
  // written.
  HttpReply thumbnail(const std::string& path, unsigned size, const HeaderList& headers = {}) {
    RequestOptions options;
    options.headers = headers;
    return httpRequest(
        port, "/api/thumbnail?path=" + encodeQueryValue(path) + "&size=" + std::to_string(size),
        options);
  }
};

TEST_F(ThumbnailTest, JpegTurnedUprightForEachExifOrientation) {
  const std::string plain = jpeg(128, 64, quarters(128, 64));
  // What shows at the top left once upright, for orientations 1 to 8.
  const std::array<Rgb, 8> topLeft{kRed, kGreen, kWhite, kBlue, kRed, kBlue, kWhite, kGreen};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string name = "o" + std::to_string(orientation) + ".jpg";
    writeFile(root() / name, withOrientation(plain, orientation));
    const HttpReply reply = thumbnail(name, 64);
    ASSERT_EQ(reply.status, 200u) << name << reply.body;
    const Picture picture = decoded(reply);
    // Orientations 5 to 8 swap the sides: the 128 by 64 source at size 64 gives 32 by 64 rather
    // than 64 by 32.
    const bool turned = orientation >= 5;
    EXPECT_EQ(picture.width, turned ? 32 : 64) << name;
    EXPECT_EQ(picture.height, turned ? 64 : 32) << name;
    // Sampled 4 pixels in from the corner, clear of blurred edges.
    expectNear(picture.at(4, 4), topLeft[static_cast<std::size_t>(orientation - 1)], name);
  }
}

TEST_F(ThumbnailTest, LargeJpegShrinksToTheSizeAskedAndSmallOneIsNotEnlarged) {
  writeFile(root() / "large.jpg", jpeg(1600, 1200, quarters(1600, 1200)));
  writeFile(root() / "small.jpg", jpeg(40, 30, quarters(40, 30)));
  // Sizes between the ones made get the next one up.
  const Picture large = decoded(thumbnail("large.jpg", 100));
  EXPECT_EQ(large.width, 128);
  EXPECT_EQ(large.height, 96);
  expectNear(large.at(120, 90), kWhite, "bottom right");
  const Picture small = decoded(thumbnail("small.jpg", 512));
  EXPECT_EQ(small.width, 40);
}

TEST_F(ThumbnailTest, PngOfOneBitAndPngWithAlpha) {
  writeFile(root() / "bits.png", oneBitPng(200, 100));
  writeFile(root() / "alpha.png", rgbaPng(300, 150));
  const HttpReply bits = thumbnail("bits.png", 64);
  ASSERT_EQ(bits.status, 200u) << bits.body;
  EXPECT_EQ(bits.header("Content-Type"), "image/jpeg");  // nothing transparent: a JPEG
  const Picture grey = decoded(bits);
  EXPECT_EQ(grey.width, 64);
  // The 64-pixel thumbnail of 96 black columns out of 200 is black to about x 30, so x 2 is black
  // and x 60 white.
  expectNear(grey.at(2, 10), {0, 0, 0}, "left");
  expectNear(grey.at(60, 10), kWhite, "right");
  const HttpReply alpha = thumbnail("alpha.png", 64);
  ASSERT_EQ(alpha.status, 200u) << alpha.body;
  EXPECT_EQ(alpha.header("Content-Type"), "image/png");
  const Picture translucent = decoded(alpha);
  EXPECT_EQ(translucent.width, 64);
  // Byte 3 is the first pixel's alpha in the RGBA decode; 2 allows for resampling.
  EXPECT_NEAR(translucent.pixels[3], 100, 2);
}

// Made by the programs that make such files, where the machine has them.
TEST_F(ThumbnailTest, AnimatedGifWebpAndHeic) {
  const fs::path work = outside();
  // The source goes outside the share, so it is not among the shared files.
  writeFile(work / "source.jpg", jpeg(320, 240, quarters(320, 240)));
  struct Case {
    std::string name;
    std::string command;
  };
  const std::vector<Case> cases{
      {"anim.gif", "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=5 -t 1 " +
                       (root() / "anim.gif").string()},
      {"photo.webp", "ffmpeg -loglevel error -y -i " + (work / "source.jpg").string() + " " +
                         (root() / "photo.webp").string()},
      {"photo.heic", "heif-enc -q 80 -o " + (root() / "photo.heic").string() + " " +
                         (work / "source.jpg").string() + " > /dev/null"},
  };
  for (const Case& c : cases) {
    // A command that fails or is missing stops the test here, with the command in the message.
    ASSERT_EQ(std::system(c.command.c_str()), 0) << c.command;
    const HttpReply reply = thumbnail(c.name, 64);
    ASSERT_EQ(reply.status, 200u) << c.name << ": " << reply.body;
    const Picture picture = decoded(reply);
    EXPECT_EQ(picture.width, 64) << c.name;
    // 320 by 240 at size 64 gives 64 by 48.
    EXPECT_EQ(picture.height, 48) << c.name;
    // The GIF shows a generated test pattern, not the quarters, so its colours are not checked.
    if (c.name != "anim.gif") expectNear(picture.at(4, 4), kRed, c.name);
  }
}

TEST_F(ThumbnailTest, CorruptOversizedAndOtherFilesAre415) {
  const std::string good = jpeg(64, 64, quarters(64, 64));
  // Twenty bytes of a real JPEG, then a JPEG start followed by filler: both begin as a JPEG and
  // are expected to fail to decode.
  writeFile(root() / "cut.jpg", good.substr(0, 20));
  writeFile(root() / "noise.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(500, '\x7F'));
  writeFile(root() / "notes.txt", "pas une image");
  // Only a header claiming 100000 by 100000 and no pixels, so the too-large message below must
  // come from the claimed size.
  writeFile(root() / "huge.png", oneBitPng(100000, 100000, false));
  writeFile(root() / "empty.gif", "GIF89a");
  for (const char* name : {"cut.jpg", "noise.jpg", "notes.txt", "huge.png", "empty.gif"}) {
    const HttpReply reply = thumbnail(name, 128);
    EXPECT_EQ(reply.status, 415u) << name << ": " << reply.body;
  }
  EXPECT_EQ(thumbnail("huge.png", 128).body, "Image trop grande pour en faire un aperçu.");
  EXPECT_EQ(thumbnail("notes.txt", 128).body, "Ce fichier n'est pas une image lisible.");
  // good.jpg was never written, so this is the 403 of any absent path; getting a reply at all
  // shows the server still answers after the bad files.
  EXPECT_EQ(thumbnail("good.jpg", 128).status, 403u);  // still serving
}

TEST_F(ThumbnailTest, ChangedFileGetsANewPicture) {
  const fs::path file = root() / "photo.jpg";
  writeFile(file, jpeg(64, 64, std::vector<unsigned char>(64 * 64 * 3, 0)));
  const HttpReply first = thumbnail("photo.jpg", 64);
  ASSERT_EQ(first.status, 200u);
  const std::string tag = first.header("ETag").value_or("");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  // Sending the tag back while the file is unchanged gets 304.
  EXPECT_EQ(thumbnail("photo.jpg", 64, {{"If-None-Match", tag}}).status, 304u);

  writeFile(file, jpeg(64, 64, quarters(64, 64)));
  // Pushed 5 s ahead so a coarse file timestamp cannot leave the rewrite looking unchanged.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const HttpReply changed = thumbnail("photo.jpg", 64, {{"If-None-Match", tag}});
  ASSERT_EQ(changed.status, 200u);
  EXPECT_NE(changed.header("ETag"), tag);
  // (2, 2) is red in the new quarters and was black before.
  expectNear(decoded(changed).at(2, 2), kRed, "the new picture");
  // Another size is another picture.
  EXPECT_NE(thumbnail("photo.jpg", 128).header("ETag"), changed.header("ETag"));
}

TEST_F(ThumbnailTest, PathsOutsideTheShareAreRefused) {
  writeFile(outside() / "secret.jpg", jpeg(16, 16, quarters(16, 16)));
  fs::create_symlink(outside() / "secret.jpg", root() / "link.jpg");
  // A missing file and an empty path get the same 403 as the escapes.
  for (const char* path : {"../secret.jpg", "link.jpg", "", "absent.jpg"}) {
    EXPECT_EQ(thumbnail(path, 64).status, 403u) << path;
  }
  // A missing path parameter gives 404, and a size that is not a number gives 400.
  EXPECT_EQ(get("/api/thumbnail?size=64").status, 404u);
  EXPECT_EQ(get("/api/thumbnail?path=a.jpg&size=grand").status, 400u);
}

}  // namespace
}  // namespace pelmar::testing
