/*
 * Checks the helpers that turn a client's relative path into a place under a shared root.
 * sanitizePath and mappedPath are tested on text alone. The ConfineTest fixture builds a real tree
 * in a temporary folder, with links that lead inside, outside, nowhere and into a loop. It then
 * checks that confineToSharedRoot, isWithinSharedRoot and resolve accept exactly the paths that
 * land inside the root. On Linux, openBelowSharedRoot is held to name the same inode that
 * confineToSharedRoot names. Cases that go through a link are skipped where links cannot be made.
 */
#include "server/files/path_mapping.h"

#include "support/platform_skips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::paths {
namespace {

namespace fs = std::filesystem;

// Only the leading run of slashes and backslashes is stripped, and the remaining backslashes
// become slashes. So "\\Photos\\2024\\a.jpg" loses its first backslash and reads
// "Photos/2024/a.jpg", while ".." and "%2e" pass through untouched.
TEST(SanitizePathTest, BackslashesAndLeadingSlashesOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"\\Photos\\2024\\a.jpg", "Photos/2024/a.jpg"},
      {"///a", "a"},
      {"", ""},
      {"/", ""},
      {"\\/\\", ""},
      {"a\\b", "a/b"},
      // Only the leading run goes; blanks, dots, doubled slashes and escapes stay.
      {" a/./b//c/ ", " a/./b//c/ "},
      {"/../%2e%2e/x", "../%2e%2e/x"},
  };
  for (const auto& c : cases) {
    // Streaming the input makes a failure name the case that broke.
    EXPECT_EQ(sanitizePath(c.in), c.out) << c.in;
  }
}

// The sanitized path is joined with exactly one separator: "/srv/share/" plus "x" gives
// "/srv/share/x", not a doubled slash. An empty path still adds the separator, giving
// "/srv/share/".
TEST(MappedPathTest, OneSeparatorBetweenRootAndPath) {
  EXPECT_EQ(mappedPath("/srv/share", "\\a\\b.txt"), fs::path("/srv/share/a/b.txt"));
  EXPECT_EQ(mappedPath("/srv/share", ""), fs::path("/srv/share/"));
  EXPECT_EQ(mappedPath("/", "etc/x"), fs::path("/etc/x"));
  EXPECT_EQ(mappedPath("/srv/share/", "x"), fs::path("/srv/share/x"));
}

// A real tree with links that lead out of the share:
//   base/share/a/b.txt            base/share2/secret.txt   (sibling whose name extends the root's)
//   base/share/dir/               base/outside/secret.txt
//   base/share/link_in -> a       base/share/link_out -> base/outside
//   base/share/link_file_out -> base/outside/secret.txt
//   base/share/dangling_out -> base/outside/new.txt   (does not exist yet)
//   base/share/dangling_deep -> ../nowhere/deeper     (nor does its folder)
//   base/share/hop -> dir/../../outside               (".." after a real folder, relative)
//   base/share/dir/up -> ..                            (stays inside)
//   base/share/dir/top -> ../..                        (the folder above the share)
//   base/share/loop -> loop
// Where links cannot be made (wine), the cases that go through one are left out.
class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plain files are written before the link check, so cases that use no link always have a
    // tree to work on.
    base_ = _scratch.path();
    root_ = base_ / "share";
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "dir");
    fs::create_directories(base_ / "share2");
    fs::create_directories(base_ / "outside");
    std::ofstream(root_ / "a" / "b.txt") << "inside";
    std::ofstream(base_ / "share2" / "secret.txt") << "sibling";
    std::ofstream(base_ / "outside" / "secret.txt") << "outside";
    if (!pelmar::testing::canMakeLinks()) return;
    // A relative target is read from the link's own folder, so link_in leads to root_/a.
    fs::create_directory_symlink("a", root_ / "link_in");
    fs::create_directory_symlink(base_ / "outside", root_ / "link_out");
    fs::create_symlink(base_ / "outside" / "secret.txt", root_ / "link_file_out");
    fs::create_symlink(base_ / "outside" / "new.txt", root_ / "dangling_out");
    fs::create_symlink("../nowhere/deeper", root_ / "dangling_deep");
    // From share, "dir/../../outside" walks share/dir, then share, then base, then base/outside,
    // so a ".." after a real folder still leaves the share.
    fs::create_directory_symlink("dir/../../outside", root_ / "hop");
    fs::create_directory_symlink("..", root_ / "dir" / "up");
    fs::create_directory_symlink("../..", root_ / "dir" / "top");
    // The link points at itself, so following it never ends; the loop tests expect a
    // filesystem_error.
    fs::create_symlink("loop", root_ / "loop");
  }
  std::optional<fs::path> confine(std::string_view relative) {
    return confineToSharedRoot(root_.string(), relative);
  }
  // True when the links are missing and `relative` names one of them.
  static bool needsMissingLink(std::string_view relative) {
    // With links available no case needs skipping; otherwise each separator-delimited segment is
    // looked up among the link names.
    if (pelmar::testing::canMakeLinks()) return false;
    static constexpr std::string_view kLinks[] = {"link_in",      "link_out",      "link_file_out",
                                                  "dangling_out", "dangling_deep", "hop",
                                                  "up",           "top",           "loop"};
    std::size_t start = 0;
    // The loop runs while start <= size, so a final empty segment is also visited. For "dir/up/a"
    // the segments are "dir", "up" and "a", and "up" matches. For "" the single empty segment
    // matches nothing, start becomes 1, and the loop ends.
    while (start <= relative.size()) {
      // When find_first_of returns npos, min clamps end to the size, so the last segment runs to
      // the end of the text.
      const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
      const auto segment = relative.substr(start, end - start);
      if (std::find(std::begin(kLinks), std::end(kLinks), segment) != std::end(kLinks)) return true;
      start = end + 1;
    }
    return false;
  }

  pelmar::testing::TempDir _scratch;
  fs::path base_;
  fs::path root_;
};

// The link_out cases show that ".." is removed from the text before any link is followed.
// "link_out/.." is the root itself, even though link_out leads to base/outside.
TEST_F(ConfineTest, PathsThatStayInsideMapBelowTheRoot) {
  struct Case {
    std::string_view relative;
    std::string_view mapped;  // below the root; "" is the root itself
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"/a/b.txt", "a/b.txt"},
      {"\\\\a//b.txt", "a/b.txt"},
      {"./a/./b.txt", "a/b.txt"},
      {"", ""},
      {"///", ""},
      {"\\", ""},
      {"dir/../a/b.txt", "a/b.txt"},
      {"a/b.txt/..", "a"},
      {"../share/a/b.txt", "a/b.txt"},
      {"..\\share\\dir", "dir"},
      {"new/folder/file.txt", "new/folder/file.txt"},
      {"missing/../a/b.txt", "a/b.txt"},
      {"link_in/b.txt", "link_in/b.txt"},
      {"link_in/new.txt", "link_in/new.txt"},
      {"dir/up/a/b.txt", "dir/up/a/b.txt"},
      // Applied to the text, not through the link: what is judged is what is acted on.
      {"link_out/..", ""},
      {"link_out/../a/b.txt", "a/b.txt"},
  };
  for (const auto& c : cases) {
    if (needsMissingLink(c.relative)) continue;
    const auto mapped = confine(c.relative);
    ASSERT_TRUE(mapped.has_value()) << c.relative;
    // An empty expectation means the bare root_, so confine must return the root with no trailing
    // separator. make_preferred turns "/" into the native separator, so the expected path compares
    // correctly on Windows.
    const fs::path expected =
        c.mapped.empty() ? root_ : root_ / fs::path(c.mapped).make_preferred();
    // Comparing native() strings checks the exact characters, separators included, not just equal
    // components.
    EXPECT_EQ(mapped->native(), expected.native()) << c.relative;
  }
}

TEST_F(ConfineTest, PathsThatLeaveTheShareAreRefused) {
  // The list covers lexical climbs, the sibling share2 whose name extends the root's, links and
  // hops outward, and text with an embedded NUL. The explicit length makes the view run past the
  // NUL, so the text after it reaches confineToSharedRoot.
  const std::string_view hostile[] = {
      "..",
      "../",
      "..\\..",
      "/../outside/secret.txt",
      "\\..\\outside\\secret.txt",
      "a/../../outside/secret.txt",
      "a\\..\\..\\..\\..\\..\\..\\etc\\passwd",
      "../share2",
      "../share2/secret.txt",
      "..\\share2\\secret.txt",
      "link_out",
      "link_out/secret.txt",
      "link_out/new-folder/new.txt",
      "link_file_out",
      "link_in/../../outside/secret.txt",
      "dangling_out",
      "dangling_deep/file",
      "hop",
      "hop/secret.txt",
      "dir/top",
      "dir/top/outside/secret.txt",
      "dir/up/dir/top/share2",
      "dir/up/link_out/secret.txt",
      std::string_view("a/b.txt\0/../../../outside/secret.txt", 38),
  };
  for (auto relative : hostile) {
    if (needsMissingLink(relative)) continue;
    // A refused path comes back as an empty optional, not as an exception.
    EXPECT_EQ(confine(relative), std::nullopt) << relative;
  }
}

TEST_F(ConfineTest, LinkLoopIsAnErrorNotAnAnswer) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  // A loop throws instead of yielding an answer, so callers must catch fs::filesystem_error (as
  // the quick-open test does).
  EXPECT_THROW(confine("loop"), fs::filesystem_error);
  EXPECT_THROW(confine("loop/x"), fs::filesystem_error);
}

TEST_F(ConfineTest, RootGivenThroughALinkOrWithATrailingSlash) {
  // Each spelling of the root must judge alike. A trailing separator must not make "../share2" fit
  // the text "share/".
  std::vector<std::string> roots{root_.string() + "/"};
#ifdef _WIN32
  roots.push_back(root_.string() + "\\");
#endif
  if (pelmar::testing::canMakeLinks()) {
    // The link to the root is made here, after SetUp, and is tried first when it exists.
    fs::create_directory_symlink(root_, base_ / "root_link");
    roots.insert(roots.begin(), (base_ / "root_link").string());
  }
  for (const auto& root : roots) {
    EXPECT_NE(confineToSharedRoot(root, "a/b.txt"), std::nullopt) << root;
    if (pelmar::testing::canMakeLinks()) {
      EXPECT_NE(confineToSharedRoot(root, "link_in/b.txt"), std::nullopt) << root;
      EXPECT_EQ(confineToSharedRoot(root, "link_out/secret.txt"), std::nullopt) << root;
    }
    EXPECT_EQ(confineToSharedRoot(root, "../share2/secret.txt"), std::nullopt) << root;
  }
}

// The root does not exist, yet inside paths still map below it and climbs out are still refused.
TEST_F(ConfineTest, MissingRootStillJudgesTargets) {
  const std::string missing = (base_ / "not-yet" / "share").string();
  EXPECT_EQ(confineToSharedRoot(missing, "photos/a.jpg"),
            std::optional(fs::path(missing) / "photos" / "a.jpg"));
  EXPECT_EQ(confineToSharedRoot(missing, ""), std::optional(fs::path(missing)));
  EXPECT_EQ(confineToSharedRoot(missing, "../../outside/secret.txt"), std::nullopt);
  EXPECT_EQ(confineToSharedRoot(missing, "../share2"), std::nullopt);
}

// When the root is the top of the file system, ".." stops there ("../../.." gives "/"). Every link
// target then lies inside, so even link_out's full path is accepted.
TEST_F(ConfineTest, FileSystemRootContainsEverything) {
#ifdef _WIN32
  // A drive root is the top of its file system.
  const std::string top = base_.root_path().string();
  EXPECT_EQ(confineToSharedRoot(top, "windows/win.ini"),
            std::optional(base_.root_path() / "windows" / "win.ini"));
  EXPECT_EQ(confineToSharedRoot(top, "..\\..\\.."), std::optional(base_.root_path()));
  EXPECT_NE(confineToSharedRoot(top, (base_ / "share" / "link_out").relative_path().string()),
            std::nullopt);
#else
  EXPECT_EQ(confineToSharedRoot("/", "etc/hostname"), std::optional(fs::path("/etc/hostname")));
  EXPECT_EQ(confineToSharedRoot("/", "../../.."), std::optional(fs::path("/")));
  // relative_path() drops the leading "/", so joining it to "/" gives the absolute path of
  // link_out again.
  EXPECT_NE(confineToSharedRoot("/", (base_ / "share" / "link_out").relative_path().string()),
            std::nullopt);
#endif
}

// share2 begins with the same characters as share but is a different component, so it is outside;
// base_ itself is outside too.
TEST_F(ConfineTest, WithinSharedRootJudgesWholeSegments) {
  const std::string root = root_.string();
  EXPECT_TRUE(isWithinSharedRoot(root, root_));
  EXPECT_TRUE(isWithinSharedRoot(root, root_ / "a" / "b.txt"));
  EXPECT_FALSE(isWithinSharedRoot(root, base_ / "share2"));
  EXPECT_FALSE(isWithinSharedRoot(root, base_ / "share2" / "secret.txt"));
  EXPECT_FALSE(isWithinSharedRoot(root, base_));
  // Text that only looks inside is not a resolved path.
  EXPECT_FALSE(isWithinSharedRoot(root, root_ / ".." / "outside"));
  // A relative path is refused against an absolute root.
  EXPECT_FALSE(isWithinSharedRoot(root, fs::path("share/a")));
#ifdef _WIN32
  // "/" is the root of the current drive, which need not be the drive of the temporary folder.
  EXPECT_TRUE(isWithinSharedRoot(base_.root_path().string(), base_ / "outside"));
#else
  EXPECT_TRUE(isWithinSharedRoot("/", base_ / "outside"));
#endif
}

// resolve follows every link and appends the part that does not exist unchanged. link_out/x/y
// becomes base/outside/x/y, and dangling_deep/f becomes base/nowhere/deeper/f, though neither
// exists.
TEST_F(ConfineTest, ResolveFollowsLinksAndKeepsMissingTail) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  EXPECT_EQ(resolve(root_ / "link_in" / "b.txt"), root_ / "a" / "b.txt");
  EXPECT_EQ(resolve(root_ / "link_out" / "x" / "y"), base_ / "outside" / "x" / "y");
  EXPECT_EQ(resolve(root_ / "dangling_deep" / "f"), base_ / "nowhere" / "deeper" / "f");
  EXPECT_EQ(resolve(root_ / "hop"), base_ / "outside");
  EXPECT_EQ(resolve(root_ / "dir" / "up" / "dir"), root_ / "dir");
}

#ifdef __linux__
// The one-call open is only a quicker way to the long way's answer: whatever it opens is the
// very file that confineToSharedRoot names, and nothing that it refuses.
TEST_F(ConfineTest, QuickOpenAgreesWithTheLongWay) {
  // absolute_in is an absolute link to a file inside the share; the fifo gives a name that is not
  // a regular file.
  fs::create_symlink(root_ / "a" / "b.txt", root_ / "absolute_in");
  ::mkfifo((root_ / "pipe").c_str(), 0600);
  const std::string_view relatives[] = {
      "a/b.txt",
      "link_in/b.txt",
      "dir/up/a/b.txt",
      "dir/../a/b.txt",
      "../share/a/b.txt",
      "absolute_in",
      "a",
      "",
      "pipe",
      "missing.txt",
      "..",
      "../share2/secret.txt",
      "a/../../outside/secret.txt",
      "link_out/secret.txt",
      "link_file_out",
      "hop/secret.txt",
      "dir/top/outside/secret.txt",
      "dir/up/link_out/secret.txt",
      "dangling_out",
      "loop",
      std::string_view("a/b.txt\0/../../../outside/secret.txt", 38)};
  // The quick open is tried with the plain root, a trailing slash and a link to the root.
  std::vector<std::string> roots{root_.string(), root_.string() + "/"};
  fs::create_directory_symlink(root_, base_ / "root_link");
  roots.push_back((base_ / "root_link").string());
  for (const auto& root : roots) {
    for (auto relative : relatives) {
      std::optional<fs::path> judged;
      // judged stays empty when the long way throws, as for "loop", so any open of such a path
      // fails the has_value assertion below.
      try {
        judged = confineToSharedRoot(root, relative);
      } catch (const fs::filesystem_error&) {
      }
      const auto opened = openBelowSharedRoot(root, relative);
      // A refusal by the quick open is always acceptable here; only what it does open has to agree
      // with the long way.
      if (!opened) continue;
      struct stat held {};
      struct stat named {};
      // fstat on the held descriptor and stat on the judged path give the same inode only when
      // both name the very same file.
      ASSERT_EQ(::fstat(opened->descriptor, &held), 0);
      ::close(opened->descriptor);
      ASSERT_TRUE(judged.has_value()) << root << " " << relative;
      EXPECT_EQ(opened->path, *judged) << root << " " << relative;
      ASSERT_EQ(::stat(judged->c_str(), &named), 0) << *judged;
      EXPECT_EQ(held.st_ino, named.st_ino) << root << " " << relative;
    }
    // These three must open, so the agreement loop cannot pass merely by opening nothing.
    for (auto relative : {"a/b.txt", "link_in/b.txt", "dir/up/a/b.txt"}) {
      const auto opened = openBelowSharedRoot(root, relative);
      ASSERT_TRUE(opened.has_value()) << root << " " << relative;
      ::close(opened->descriptor);
    }
    // Only regular files are opened, and a pipe without waiting for a writer.
    EXPECT_FALSE(openBelowSharedRoot(root, "pipe").has_value());
  }
}

// A shared folder replaced by another at the same path is the one served from then on.
TEST_F(ConfineTest, QuickOpenFollowsAReplacedRoot) {
  // Returns "(none)" when the open is refused. It reads at most 31 bytes so the buffer keeps a
  // zero byte, and a failed or empty read gives "".
  const auto read = [&](std::string_view relative) {
    const auto opened = openBelowSharedRoot(root_.string(), relative);
    if (!opened) return std::string("(none)");
    char text[32] = {};
    const auto got = ::read(opened->descriptor, text, sizeof text - 1);
    ::close(opened->descriptor);
    return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  EXPECT_EQ(read("a/b.txt"), "inside");
  // After the rename the old tree lives elsewhere, and the new folder at root_'s path must be the
  // one served. Each call therefore finds the root by its path again.
  fs::rename(root_, base_ / "share-old");
  fs::create_directories(root_ / "a");
  std::ofstream(root_ / "a" / "b.txt") << "replaced";
  EXPECT_EQ(read("a/b.txt"), "replaced");
  // With nothing at the root's path, the open is refused.
  fs::remove_all(root_);
  EXPECT_EQ(read("a/b.txt"), "(none)");
}
#endif

}  // namespace
}  // namespace pelmar::paths
