/*
 * Checks buildListingJson, which walks a shared folder and returns a JSON array with one entry per
 * folder and regular file below it. Each entry gives a type, a path relative to the root, a name
 * and a local modified time, and files add a size and a mime type. The fixture builds trees under
 * a scratch folder, sets the zone to UTC, and can set modification times to the nanosecond;
 * helpers parse the output and pull out the listed paths. The cases fix the exact text, the order,
 * what is left out, how odd roots and names are handled, and that one unreadable folder fails the
 * whole listing.
 */
#include "server/listing.h"

#include "server/path_mapping.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is a child of the scratch folder, so tests can put links targets and files beside the
    // shared root, outside it.
    base_ = _scratch.path();
    root_ = base_ / "share";
    fs::create_directory(root_);
    // UTC makes the modified texts in expected output equal the UTC instants given to setModified.
    _zone.set("UTC0");
  }
  // Gives the owner full access to the scratch folder again, in case a test changed its mode,
  // before the scratch folder is removed.
  void TearDown() override { fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add); }

  // Names are UTF-8, as the listing writes them (a narrow path on Windows would read the
  // ANSI code page).
  void file(std::string_view relative, std::string_view content = "") {
    // The UTF-8 relative path becomes a native path, and missing parent folders are created first.
    const fs::path path = root_ / paths::fromUtf8(relative);
    fs::create_directories(path.parent_path());
    // Binary mode keeps the byte count exact, e.g. "abc" gives size 3.
    std::ofstream(path, std::ios::binary) << content;
  }
  void folder(std::string_view relative) {
    fs::create_directories(root_ / paths::fromUtf8(relative));
  }
  // Sets access and modification time alike, to the nanosecond, so a test can show that the
  // listing cuts times to whole microseconds: 123'456'789 ns prints ".123456" and 999 ns prints
  // ".000".
  static void setModified(const fs::path& path, std::time_t seconds, long nanoseconds) {
#ifdef _WIN32
    // The system keeps file times in 100-nanosecond steps from 1601-01-01.
    const auto ticks =
        ((std::int64_t{seconds} + 11'644'473'600) * 10'000'000) + (nanoseconds / 100);
    // FILETIME holds the 64-bit tick count as its low and high 32-bit halves.
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // Backup semantics let the handle open a folder, and the reparse-point flag targets a link
    // itself, not what it points to.
    const HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    // A null creation time leaves that time unchanged; the same value goes to last access and last
    // write.
    const bool set = ::SetFileTime(handle, nullptr, &time, &time) != 0;
    ::CloseHandle(handle);
    ASSERT_TRUE(set) << path;
#else
    // Index 0 is the access time and index 1 the modification time; AT_SYMLINK_NOFOLLOW sets a
    // link's own times.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
#endif
  }
  // Records a failure when the text is not valid JSON, and hands back an empty array for anything
  // that is not an array so callers can still iterate.
  json::array list(const std::string& root) {
    const std::string text = buildListingJson(root);
    json::error_code ec;
    json::value value = json::parse(text, ec);
    EXPECT_FALSE(ec) << text;
    return value.is_array() ? value.as_array() : json::array{};
  }
  // Both overloads keep the listed order, which the order test compares as a whole.
  std::vector<std::string> listedPaths(const fs::path& root) {
    return listedPaths(paths::toUtf8(root));
  }
  std::vector<std::string> listedPaths(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : list(root)) {
      out.emplace_back(entry.at("path").as_string());
    }
    return out;
  }

  pelmar::testing::TempDir _scratch;
  fs::path base_;
  fs::path root_;
  pelmar::testing::LocalZone _zone;
};

TEST_F(ListingTest, ExactTextOfFolderAndFileEntries) {
  file("Vacances/plage.JPG", "abc");
  file("notes");
  file("x.inconnue", "12345");
  // Sparse, so it costs nothing on disk; its size needs more than 32 bits.
  file("gros.iso");
  // 5'368'709'120 is 5 × 2^30, above 2^32, so the size must not be cut to 32 bits.
  fs::resize_file(root_ / "gros.iso", 5'368'709'120);
  // 2024-05-06T07:08:09 UTC
  setModified(root_ / "Vacances" / "plage.JPG", 1714979289, 123'456'789);
  setModified(root_ / "notes", 1714979289, 0);
  setModified(root_ / "x.inconnue", 1714979289, 5'000'000);
  setModified(root_ / "gros.iso", 1714979289, 999);
  setModified(root_ / "Vacances", 0, 0);

  // The expected text fixes the key order in each entry and puts folders before files. Only files
  // carry size and mime. ".JPG" in upper case still maps to image/jpeg, while an unknown extension
  // or none gives application/octet-stream. Time 0 prints as the epoch.
  EXPECT_EQ(
      buildListingJson(root_.string()),
      R"([{"type":"folder","path":"Vacances","name":"Vacances","modified":"1970-01-01T00:00:00.000"},)"
      R"({"type":"file","path":"Vacances/plage.JPG","name":"plage.JPG","size":3,"mime":"image/jpeg","modified":"2024-05-06T07:08:09.123456"},)"
      R"({"type":"file","path":"gros.iso","name":"gros.iso","size":5368709120,"mime":"application/x-iso9660-image","modified":"2024-05-06T07:08:09.000"},)"
      R"({"type":"file","path":"notes","name":"notes","size":0,"mime":"application/octet-stream","modified":"2024-05-06T07:08:09.000"},)"
      R"({"type":"file","path":"x.inconnue","name":"x.inconnue","size":5,"mime":"application/octet-stream","modified":"2024-05-06T07:08:09.005"}])");
}

// Every folder in the whole tree precedes every file at any depth. Within each group paths compare
// by UTF-16 code units, case-sensitively: "A" (0x41) before "a" (0x61), and space (0x20) before
// "/" (0x2F) before "0" (0x30).
TEST_F(ListingTest, FoldersFirstThenUtf16Order) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  } cases[] = {
      {"whole tree, case-sensitive",
       {"B", "A/x"},
       {"a.txt", "A/x/y.txt"},
       {"A", "A/x", "B", "A/x/y.txt", "a.txt"}},
      {"space before slash before digits", {"a"}, {"a0", "a/c", "a b"}, {"a", "a b", "a/c", "a0"}},
      // U+1F600 is written with surrogates in UTF-16 and so sorts before U+FF21, although its
      // UTF-8 bytes sort after.
      {"surrogates before U+E000..U+FFFF",
       {},
       {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9", "z"},
       {"z", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the root from empty so entries from the case before do not leak in.
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const auto& f : c.folders) folder(f);
    for (const auto& f : c.files) file(f);
    EXPECT_EQ(listedPaths(root_), c.expected) << c.name;
  }
}

TEST_F(ListingTest, LinksAreNeitherListedNorEntered) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  file("a/b.txt");
  fs::create_directories(base_ / "outside" / "deep");
  std::ofstream(base_ / "outside" / "secret.txt") << "secret";
  fs::create_directory_symlink(base_ / "outside", root_ / "to_outside");
  fs::create_directory_symlink("a", root_ / "to_a");
  fs::create_symlink("a/b.txt", root_ / "to_file");
  fs::create_symlink(base_ / "nowhere", root_ / "dangling");
  // Leads back to root_, so following it would walk the tree without end.
  fs::create_directory_symlink("..", root_ / "a" / "up");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
#endif

  // Links to folders, to files and to nothing, the upward link, and the pipe on POSIX are all left
  // out; no link is followed, so nothing under outside appears.
  EXPECT_EQ(listedPaths(root_), (std::vector<std::string>{"a", "a/b.txt"}));
}

// A missing root, a path below a missing folder or below a file, a plain file and an empty string
// all give an empty array, not an error.
TEST_F(ListingTest, RootThatIsNotAFolderGivesEmptyArray) {
  std::ofstream(base_ / "plain.txt") << "x";
  EXPECT_EQ(buildListingJson(paths::toUtf8(root_)), "[]");  // empty
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "missing")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "missing" / "deeper")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "plain.txt")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "plain.txt" / "x")), "[]");
  EXPECT_EQ(buildListingJson(""), "[]");
}

TEST_F(ListingTest, RootGivenThroughALink) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  file("d/f.txt");
  fs::create_directory_symlink(root_, base_ / "root_link");
  // A root reached through a link is listed as its target, with paths relative to the link.
  EXPECT_EQ(listedPaths(base_ / "root_link"), (std::vector<std::string>{"d", "d/f.txt"}));
}

TEST_F(ListingTest, RootWithATrailingSeparator) {
  file("d/f.txt");
  const std::vector<std::string> expected{"d", "d/f.txt"};
  // One or two trailing separators must leave the relative paths unchanged, with no leading slash
  // on "d".
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "/"), expected);
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "//"), expected);
#ifdef _WIN32
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "\\"), expected);
#endif
}

// Whatever bytes a name holds, the output must parse, match the library's own compact
// serialisation, and give each name back, with invalid UTF-8 replaced.
TEST_F(ListingTest, AnyNameGivesValidJson) {
#ifdef _WIN32
  // Names here hold no quote, backslash or control character.
  const std::vector<std::string> names{
      "\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris.txt",  // accents
      "photo \xF0\x9D\x84\x9E.txt",            // beyond the Basic Multilingual Plane
      "l'ann\xC3\xA9"
      "e [1] {2} #3 %4 &5 +6.txt",
  };
  for (const auto& name : names) file(name);
  std::vector<std::string> expected = names;
#else
  const std::vector<std::string> names{
      "\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris.txt",  // accents
      "dit \"bonjour\".txt",
      "a\\b.txt",  // an ordinary character of a name here
      "ligne\nsuivante\t\x01\x1f.txt",
      "\xFF\xFE.txt",      // not UTF-8 at all
      "\xC0\xAF.txt",      // overlong "/"
      "\xED\xA0\x80.txt",  // a surrogate written as UTF-8
      "\xF0\x9F\x98",      // cut short
  };
  for (const auto& name : names) file(name);
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each byte of a sequence that is not valid UTF-8 becomes one U+FFFD: the two-byte names give
  // two, and the surrogate and the cut-short sequence give three each.
  std::vector<std::string> expected{names[0],       names[1],       names[2],           names[3],
                                    r + r + ".txt", r + r + ".txt", r + r + r + ".txt", r + r + r};
#endif
  const std::string text = buildListingJson(paths::toUtf8(root_));

  json::error_code ec;
  const json::value parsed = json::parse(text, ec);
  ASSERT_FALSE(ec) << text;
  // Escaping matches the library's own compact form exactly.
  EXPECT_EQ(json::serialize(parsed), text);

  std::vector<std::string> listed;
  for (const auto& entry : parsed.as_array()) listed.emplace_back(entry.at("name").as_string());
  // Both sides are sorted because the listing's UTF-16 order need not match byte order.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

#ifndef _WIN32
// Root reads every folder whatever its mode, so the check runs as an ordinary user.
void listAsOrdinaryUser(const std::string& root) {
  // As root, it changes the group before the user, since after setuid it could no longer change
  // its group; if either call fails it exits with 3, which matches neither expected code.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
  // Exit codes tell the parent what happened: 0 for a filesystem_error, 2 for any other exception,
  // 1 when the call returns normally.
  try {
    buildListingJson(root);
  } catch (const fs::filesystem_error&) {
    std::_Exit(0);
  } catch (...) {
    std::_Exit(2);
  }
  std::_Exit(1);
}
#endif

TEST_F(ListingTest, UnreadableFolderFailsTheWholeListing) {
#ifdef _WIN32
  GTEST_SKIP() << "the unreadable folder is made by its POSIX mode and read as an ordinary "
                  "user; Windows has neither, and wine does not enforce the access lists that "
                  "take their place";
#else
  // The threadsafe style runs the test binary again in the child, so the child does not inherit
  // this process's threads when it changes user.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  file("ok/a.txt");
  file("ferme/b.txt");
  // Full modes on every level except ferme, so only ferme blocks the ordinary user.
  fs::permissions(base_, fs::perms::all);
  fs::permissions(root_, fs::perms::all);
  fs::permissions(root_ / "ok", fs::perms::all);
  fs::permissions(root_ / "ferme", fs::perms::none);
  // Exit 0 means the call threw filesystem_error: one unreadable folder fails the whole listing
  // instead of being skipped.
  EXPECT_EXIT(listAsOrdinaryUser(root_.string()), ::testing::ExitedWithCode(0), "");
  // The readable part alone lists fine as the same user.
  fs::permissions(root_ / "ferme", fs::perms::all);
  // Exit 1 means the same call now returned normally.
  EXPECT_EXIT(listAsOrdinaryUser(root_.string()), ::testing::ExitedWithCode(1), "");
#endif
}

}  // namespace
}  // namespace pelmar
