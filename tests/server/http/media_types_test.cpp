/*
 * Checks the lookup of a media type from a file path's extension. mediaTypeForPath gives an
 * optional type, and mediaTypeOrDefault falls back to "application/octet-stream" when it has none.
 * The extension is taken after the last dot of the final path component, where both '/' and '\\'
 * separate components. Letter case is ignored, and only the last extension counts, so
 * "archive.tar.gz" maps as ".gz".
 */
#include "server/http/media_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelmar {
namespace {

TEST(MediaTypesTest, KnownExtensions) {
  struct Case {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      // Rows clients depend on.
      {"a.7z", "application/x-7z-compressed"},
      {"a.aac", "audio/aac"},
      {"a.apk", "application/vnd.android.package-archive"},
      {"a.avi", "video/x-msvideo"},
      {"a.avif", "image/avif"},
      // Everyday files.
      {"app.js", "text/javascript"},
      {"mod.mjs", "text/javascript"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"p.webp", "image/webp"},
      {"IMG_0001.heic", "image/heic"},
      {"clip.mp4", "video/mp4"},
      {"film.mkv", "video/x-matroska"},
      {"photo.jpg", "image/jpeg"},
      {"doc.pdf", "application/pdf"},
      {"index.html", "text/html"},
      {"notes.txt", "text/plain"},
      {"song.mp3", "audio/mpeg"},
      // Case, folders and several dots.
      {"PHOTO.JPG", "image/jpeg"},
      {"Vacances/IMG.JpEg", "image/jpeg"},
      {"C:\\Docs\\archive.tar.gz", "application/gzip"},
      {"dossier.v2/clip.mp4", "video/mp4"},
  };
  for (const auto& c : cases) {
    // Each known path must give the same type through both functions.
    EXPECT_EQ(mediaTypeForPath(c.path), std::optional(c.type)) << c.path;
    EXPECT_EQ(mediaTypeOrDefault(c.path), c.type) << c.path;
  }
}

TEST(MediaTypesTest, NoExtensionOrUnknownFallsBack) {
  // This 4096-letter extension must simply be unknown, with nothing found by matching only part of
  // it.
  const std::string longExtension = "a." + std::string(4096, 'x');
  // "archive.", "." and "dossier.pdf/" leave an empty extension. The view "a.pd\0f" is 6 bytes
  // long, so its embedded NUL must not let it match "pd" or "pdf".
  const std::string_view paths[] = {
      "",
      "README",
      "archive.",
      ".",
      "a.unknownext",
      "dossier.v2/README",   // the last dot belongs to a folder
      "dossier.pdf\\notes",  // likewise with a backslash
      "dossier.pdf/",
      longExtension,
      std::string_view("a.pd\0f", 6),
  };
  for (auto path : paths) {
    EXPECT_EQ(mediaTypeForPath(path), std::nullopt) << path;
    EXPECT_EQ(mediaTypeOrDefault(path), "application/octet-stream") << path;
  }
}

}  // namespace
}  // namespace pelmar
