/*
 * Checks the listing and download routes over the shared folder. It covers the JSON layout and
 * order of /api/files, empty and missing roots, download headers and their order, the inline
 * switch, the refusal texts, the Content-Disposition encoding of awkward names, a large transfer,
 * and request paths that try to reach files outside the share. ShareApi adds download(), which
 * percent-encodes a relative path into the query. listedPaths pulls the "path" values out of a
 * listing so their order can be compared. Confinement puts sentinel files beside the share and,
 * where the platform allows links, adds links that lead out and one that stays inside.
 */
#include "server/files/path_mapping.h"
#include "support/platform_skips.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

class ShareApi : public ServerTest {
 protected:
  // Only `relative` is encoded; `extra` is appended as it is, so callers can add raw parameters
  // such as "&inline=true".
  HttpReply download(std::string_view relative, std::string_view extra = "") {
    return get("/api/download?path=" + encodeQueryValue(relative) + std::string(extra));
  }
};

std::vector<std::string> listedPaths(const std::string& json) {
  // Captures the value of each "path" key in listing order.
  std::regex path(R"re("path":"([^"]*)")re");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(json.begin(), json.end(), path), end; it != end; ++it) {
    paths.push_back((*it)[1]);
  }
  return paths;
}

TEST_F(ShareApi, ListingPutsFoldersFirstThenOrdersByPath) {
  fs::create_directories(root() / "B");
  writeFile(root() / "a.txt", "abc");
  writeFile(root() / "A" / "x" / "y.txt", "y");
  // The links are made only where the platform allows them; the expected listing is the same
  // either way.
  if (canMakeLinks()) {
    fs::create_symlink(outside(), root() / "link-out");
    fs::create_symlink(root() / "a.txt", root() / "link-file");
  }

  auto reply = get("/api/files");
  EXPECT_EQ(reply.status, 200u);
  // Folders come first (A, A/x, B), then files (A/x/y.txt, a.txt), each group in byte order of
  // path; nested entries are flattened into one array.
  EXPECT_EQ(listedPaths(reply.body),
            (std::vector<std::string>{"A", "A/x", "B", "A/x/y.txt", "a.txt"}))
      << "links are neither listed nor entered: " << reply.body;
  // A folder entry has type, path, name and a modified time with millisecond or microsecond
  // precision, and no size or mime; the file entry adds size 3 (the bytes of "abc") and mime.
  std::regex folder(
      R"(\{"type":"folder","path":"A","name":"A","modified":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?"\})");
  std::regex file(
      R"(\{"type":"file","path":"a.txt","name":"a.txt","size":3,"mime":"text/plain","modified":"[^"]+"\})");
  EXPECT_TRUE(std::regex_search(reply.body, folder)) << reply.body;
  EXPECT_TRUE(std::regex_search(reply.body, file)) << reply.body;
}

TEST_F(ShareApi, EmptyAndMissingRootsListAsEmptyArrays) {
  // A fresh fixture shares an empty folder.
  EXPECT_EQ(get("/api/files").body, "[]");
  // A share pointing at a folder that does not exist still lists as an empty array with 200, while
  // downloads from it get 403.
  server->updateSharedPath((outside() / "no-such-folder").string());
  auto reply = get("/api/files");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "[]");
  EXPECT_EQ(download("a.txt").status, 403u);
}

#ifdef __linux__
// How many of this process's descriptors are open on `folder`.
int descriptorsOn(const fs::path& folder) {
  // Canonical form, because the links in /proc/self/fd name resolved paths.
  const fs::path wanted = fs::canonical(folder);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With an error code, read_symlink returns an empty path on failure, so an entry that closes
    // during the scan simply does not count.
    if (fs::read_symlink(entry.path(), ec) == wanted) ++count;
  }
  return count;
}

// Downloads keep the shared folder open; one that is no longer shared is let go (its disk
// can be ejected).
TEST_F(ShareApi, AFolderNoLongerSharedIsNotHeldOpen) {
  writeFile(root() / "a.txt", "abc");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(download("a.txt").status, 200u);  // on every thread
  // After the downloads, at least one descriptor is held on the shared folder.
  EXPECT_GE(descriptorsOn(root()), 1);
  fs::create_directories(outside() / "other");
  writeFile(outside() / "other" / "b.txt", "b");
  server->updateSharedPath((outside() / "other").string());
  // The old folder may be let go some time after the share changes, so this polls every 20 ms for
  // up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (descriptorsOn(root()) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(descriptorsOn(root()), 0);
  EXPECT_EQ(download("b.txt").body, "b");
  // Paths now resolve against the new root only, so the old file is refused.
  EXPECT_EQ(download("a.txt").status, 403u);
}
#endif

TEST_F(ShareApi, DownloadSendsTheFileWithItsLengthAndHeadersInOrder) {
  writeFile(root() / "docs" / "report.pdf", "%PDF-1.4 body");
  auto reply = download("docs/report.pdf");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "%PDF-1.4 body");
  // The length is known before sending, so the reply is not chunked.
  EXPECT_FALSE(reply.chunked);
  // 13 is the byte count of "%PDF-1.4 body".
  EXPECT_EQ(reply.header("Content-Length"), "13");
  EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"report.pdf\"");
  EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(reply.header("Content-Security-Policy"));
  // Names are compared in lower case; the three headers must come in this order.
  auto names = reply.headerNames();
  auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at("content-type"), at("content-disposition"));
  EXPECT_LT(at("content-disposition"), at("cache-control"));

  writeFile(root() / "NOTES", "n");
  writeFile(root() / "photo.JPG", "j");
  // A name without an extension gets the generic binary type; the extension match ignores letter
  // case, so ".JPG" gives image/jpeg.
  EXPECT_EQ(download("NOTES").header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(download("photo.JPG").header("Content-Type"), "image/jpeg");
}

// Only the exact lower-case value "true" turns inline on, and an inline reply also carries
// Content-Security-Policy: sandbox.
TEST_F(ShareApi, OnlyInlineTrueDisplaysInPlaceAndThenInASandbox) {
  writeFile(root() / "page.html", "<script>alert(1)</script>");
  struct Case {
    const char* query;
    bool displayInPlace;
  } cases[] = {{"&inline=true", true},    {"&inline=TRUE", false}, {"&inline=1", false},
               {"&inline=", false},       {"&inline", false},      {"", false},
               {"&inline=true%20", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = download("page.html", c.query);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    if (c.displayInPlace) {
      EXPECT_EQ(reply.header("Content-Disposition"), "inline; filename=\"page.html\"");
      EXPECT_EQ(reply.header("Content-Security-Policy"), "sandbox");
    } else {
      EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"page.html\"");
      EXPECT_FALSE(reply.header("Content-Security-Policy"));
    }
  }
}

TEST_F(ShareApi, DownloadRefusals) {
  fs::create_directories(root() / "folder");
  // A request with no path parameter gets 404 with its own text, even when other parameters are
  // present.
  auto missing = get("/api/download");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "Fichier non spécifié");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("/api/download?inline=true").status, 404u);

  // An empty path, a folder, a missing file and "%2F" (the root itself) all get the same 403 text,
  // so the reply does not tell the cases apart.
  for (const char* target : {"/api/download?path=", "/api/download?path=folder",
                             "/api/download?path=nothing.txt", "/api/download?path=%2F"}) {
    SCOPED_TRACE(target);
    auto reply = get(target);
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.body, "Accès interdit ou fichier absent");
  }
}

TEST_F(ShareApi, SpacesArriveAsPlusOrPercent) {
  writeFile(root() / "my file.txt", "0123456789");
  // Both "+" and "%20" decode to a space.
  EXPECT_EQ(get("/api/download?path=my+file.txt").body, "0123456789");
  EXPECT_EQ(get("/api/download?path=my%20file.txt").body, "0123456789");
}

// A plain ASCII name goes into filename="..." alone. Otherwise filename holds a fallback and
// filename* holds the UTF-8 name, percent-encoded. In the fallback, accented letters lose their
// accents (é to e, œ to oe, ß to ss), each remaining non-ASCII code point and each quote, tab, CR
// or LF becomes "_", and "%" stays. Example: "日本.txt" becomes "__.txt", and "100% sûr.txt" becomes
// "100% sur.txt" with %25 in filename*.
TEST_F(ShareApi, DispositionNamesSurviveEveryClientAndNeverBreakTheHeader) {
  struct Case {
    std::string name;
    std::string disposition;
  } cases[] = {
      {"a;b=c (1).txt", "attachment; filename=\"a;b=c (1).txt\""},
      // Browsers and wget percent-decode a plain filename.
      {"a%20b.txt", "attachment; filename=\"a%20b.txt\"; filename*=UTF-8''a%2520b.txt"},
      {"archive été.zip",
       "attachment; filename=\"archive ete.zip\"; filename*=UTF-8''archive%20%C3%A9t%C3%A9.zip"},
      {"100% sûr.txt",
       "attachment; filename=\"100% sur.txt\"; filename*=UTF-8''100%25%20s%C3%BBr.txt"},
      {"Cœur Çà ß.txt",
       "attachment; filename=\"Coeur Ca ss.txt\"; "
       "filename*=UTF-8''C%C5%93ur%20%C3%87%C3%A0%20%C3%9F.txt"},
      {"fête 🎉.png",
       "attachment; filename=\"fete _.png\"; filename*=UTF-8''f%C3%AAte%20%F0%9F%8E%89.png"},
      {"日本.txt", "attachment; filename=\"__.txt\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
      // A backslash separates folders in a client's path, so only quotes are shown here.
      {"say \"hi\".txt",
       "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {"tab\there.txt", "attachment; filename=\"tab_here.txt\"; filename*=UTF-8''tab%09here.txt"},
      {"evil\"\r\nSet-Cookie: owned=1\r\n.txt",
       "attachment; filename=\"evil___Set-Cookie: owned=1__.txt\"; "
       "filename*=UTF-8''evil%22%0D%0ASet-Cookie%3A%20owned%3D1%0D%0A.txt"},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // These characters cannot appear in Windows file names, so those cases are skipped there.
    if (c.name.find_first_of("\"\t\r\n") != std::string::npos)
      continue;  // no Windows name holds these
#endif
    SCOPED_TRACE(c.name);
    // paths::fromUtf8 turns the UTF-8 test name into the platform's file name.
    writeFile(root() / paths::fromUtf8(c.name), "content of " + c.name);
    auto reply = download(c.name);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "content of " + c.name) << "the download still works";
    EXPECT_EQ(reply.header("Content-Disposition"), c.disposition);
    // CR and LF are replaced in the fallback and encoded in filename*, so the name cannot start a
    // header line of its own.
    EXPECT_FALSE(reply.header("Set-Cookie"));
    // Shown in place, the file keeps its name for a browser that saves it instead.
    auto shown = download(c.name, "&inline=true");
    // The inline value equals the attachment value with only the first word changed; substr keeps
    // everything after "attachment".
    EXPECT_EQ(shown.header("Content-Disposition"),
              "inline" + c.disposition.substr(std::string_view("attachment").size()));
  }
}

TEST_F(ShareApi, LargeFileArrivesWholeAndInOrder) {
#ifdef _WIN32
  // The test's own client is slow under wine; pelmar_share.exe gets 1 GiB from curl instead.
  constexpr std::uint64_t kSize = 32ull << 20;
#else
  // 300 MiB.
  constexpr std::uint64_t kSize = 300ull << 20;
#endif
  writeMarkedSparseFile(root() / "big" / "disk.img", kSize);
  // The reply's byte count and hash are compared with the file's own size and hash.
  auto reply = downloadHashed(port, "/api/download?path=big/disk.img");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_FALSE(reply.chunked);
  EXPECT_EQ(reply.size, kSize);
  EXPECT_EQ(reply.hash, hashFile(root() / "big" / "disk.img"));
}

// Paths that try to leave the share. Beside the share lie files that must never be served.
class Confinement : public ShareApi {
 protected:
  // One sentinel lies beside the share and one in a sibling folder. Of the links, link-in stays
  // inside and the others are aimed outside the share.
  void SetUp() override {
    ShareApi::SetUp();
    writeFile(outside() / "secret.txt", "SENTINEL-OUTSIDE");
    writeFile(outside() / "share2" / "secret.txt", "SENTINEL-SIBLING");
    writeFile(root() / "docs" / "inside.txt", "inside");
    // Without link support, the link paths below point at nothing and are still expected to be
    // refused.
    if (!canMakeLinks()) return;
    fs::create_symlink(outside(), root() / "link-out");
    fs::create_symlink(outside() / "secret.txt", root() / "link-file");
    fs::create_symlink("../share2", root() / "docs" / "link-sibling");
    fs::create_symlink(root() / "docs" / "inside.txt", root() / "link-in");
  }
};

TEST_F(Confinement, PathsLeavingTheShareAreRefused) {
  // Dot segments, backslashes used as separators, leading and repeated separators, absolute paths
  // and links leading out. Each one must get the same 403 text, and no sentinel content may leak
  // into the body.
  for (const char* hostile : {
           "../secret.txt",
           "..\\secret.txt",
           "docs/../../secret.txt",
           "docs\\..\\..\\secret.txt",
           "/../secret.txt",
           "\\..\\secret.txt",
           "///..//secret.txt",
           "docs/./../../secret.txt",
           "../share2/secret.txt",
           "..\\share2\\secret.txt",
           "../share/../secret.txt",
           "link-out/secret.txt",
           "link-out\\share2\\secret.txt",
           "link-file",
           "docs/link-sibling/secret.txt",
           "link-out/share/../secret.txt",
           "docs/../link-out/secret.txt",
           "..",
           "../",
           "/etc/passwd",
           "../../../../../../../../etc/passwd",
       }) {
    SCOPED_TRACE(hostile);
    auto reply = download(hostile);
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.body, "Accès interdit ou fichier absent");
    EXPECT_EQ(reply.body.find("SENTINEL"), std::string::npos);
  }
}

TEST_F(Confinement, PathsThatStayInsideAreServed) {
  // The same separator and dot-segment forms are accepted when they resolve inside the share;
  // link-in shows that a link is served when its target stays inside.
  for (const char* path :
       {"docs/inside.txt", "docs\\inside.txt", "/docs/inside.txt", "\\\\docs\\inside.txt",
        "///docs//inside.txt", "docs/../docs/inside.txt", "docs/./inside.txt", "link-in"}) {
    if (!canMakeLinks() && std::string_view(path) == "link-in") continue;
    SCOPED_TRACE(path);
    auto reply = download(path);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "inside");
  }
}

}  // namespace
}  // namespace pelmar::testing
