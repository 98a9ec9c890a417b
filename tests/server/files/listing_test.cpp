/*
 * Tests buildListingJson, which walks a share and writes each folder and regular file beneath it
 * as one JSON array of entries with type, path, name, size, MIME type and modification time. The
 * fixture makes a scratch share and fixes the local zone to UTC, and its helpers parse the output
 * with Boost.JSON. Tests cover the exact text, folder-first UTF-16 order, links and special files,
 * bad roots, escaping, and names that are not UTF-8. On Linux a reference listing built with the
 * standard library and listingJson is compared byte for byte with a walk spread over helper
 * threads through WalkHelpers. Further tests cover vanishing folders, unreadable folders, and
 * paths beyond the system limit.
 */
#include "server/files/listing.h"

#include "server/files/path_mapping.h"
#include "server/http/utf8.h"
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
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = _scratch.path();
    root_ = base_ / "share";
    fs::create_directory(root_);
    // Pins the zone so that formatted times equal the UTC values set by the tests.
    _zone.set("UTC0");
  }
  // Gives the owner full access to base_ again, whose mode the unreadable-folder test opens to
  // all.
  void TearDown() override { fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add); }

  // Names are UTF-8, as the listing writes them (a narrow path on Windows would read the
  // ANSI code page).
  void file(std::string_view relative, std::string_view content = "") {
    const fs::path path = root_ / paths::fromUtf8(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void folder(std::string_view relative) {
    fs::create_directories(root_ / paths::fromUtf8(relative));
  }
  // Sets both access and modification time to seconds plus nanoseconds on the entry itself, never
  // through a link.
  static void setModified(const fs::path& path, std::time_t seconds, long nanoseconds) {
#ifdef _WIN32
    // The system keeps file times in 100-nanosecond steps from 1601-01-01.
    const auto ticks =
        ((std::int64_t{seconds} + 11'644'473'600) * 10'000'000) + (nanoseconds / 100);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    // Sets last access and last write, and leaves the creation time unchanged.
    const bool set = ::SetFileTime(handle, nullptr, &time, &time) != 0;
    ::CloseHandle(handle);
    ASSERT_TRUE(set) << path;
#else
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
#endif
  }
  json::array list(const std::string& root) {
    const std::string text = buildListingJson(root);
    json::error_code ec;
    json::value value = json::parse(text, ec);
    EXPECT_FALSE(ec) << text;
    // A parse failure is reported and an empty array returned, so callers go on to their own
    // checks.
    return value.is_array() ? value.as_array() : json::array{};
  }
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
  // 5 × 2^30 bytes, written into the JSON as a plain integer.
  fs::resize_file(root_ / "gros.iso", 5'368'709'120);
  // 2024-05-06T07:08:09 UTC
  setModified(root_ / "Vacances" / "plage.JPG", 1714979289, 123'456'789);
  setModified(root_ / "notes", 1714979289, 0);
  setModified(root_ / "x.inconnue", 1714979289, 5'000'000);
  setModified(root_ / "gros.iso", 1714979289, 999);
  // Folder times are set after the files, because creating a file inside a folder changes the
  // folder's time.
  setModified(root_ / "Vacances", 0, 0);

  // Folders come first, then files by full path, and folders carry no size or MIME type. MIME
  // types follow the extension in any case and fall back to application/octet-stream. Times show
  // milliseconds, extended to microseconds only when those are not whole: 123456789 ns gives
  // .123456, 5000000 ns gives .005, and 999 ns gives .000.
  EXPECT_EQ(
      buildListingJson(root_.string()),
      R"([{"type":"folder","path":"Vacances","name":"Vacances","modified":"1970-01-01T00:00:00.000"},)"
      R"({"type":"file","path":"Vacances/plage.JPG","name":"plage.JPG","size":3,"mime":"image/jpeg","modified":"2024-05-06T07:08:09.123456"},)"
      R"({"type":"file","path":"gros.iso","name":"gros.iso","size":5368709120,"mime":"application/x-iso9660-image","modified":"2024-05-06T07:08:09.000"},)"
      R"({"type":"file","path":"notes","name":"notes","size":0,"mime":"application/octet-stream","modified":"2024-05-06T07:08:09.000"},)"
      R"({"type":"file","path":"x.inconnue","name":"x.inconnue","size":5,"mime":"application/octet-stream","modified":"2024-05-06T07:08:09.005"}])");
}

// Each case rebuilds the share, then compares the listed paths. All folders come before all files,
// and within each group full paths compare as UTF-16. So "A" sorts before "a", and a space sorts
// before "/", which sorts before digits: "a b", "a/c", "a0".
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
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const auto& f : c.folders) folder(f);
    for (const auto& f : c.files) file(f);
    EXPECT_EQ(listedPaths(root_), c.expected) << c.name;
  }
}

// Only real folders and regular files appear. Links of every kind, including one that leads back
// up and one that leads nowhere, are skipped without being followed, and so is the pipe.
TEST_F(ListingTest, LinksAreNeitherListedNorEntered) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  file("a/b.txt");
  fs::create_directories(base_ / "outside" / "deep");
  std::ofstream(base_ / "outside" / "secret.txt") << "secret";
  fs::create_directory_symlink(base_ / "outside", root_ / "to_outside");
  fs::create_directory_symlink("a", root_ / "to_a");
  fs::create_symlink("a/b.txt", root_ / "to_file");
  fs::create_symlink(base_ / "nowhere", root_ / "dangling");
  fs::create_directory_symlink("..", root_ / "a" / "up");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
#endif

  EXPECT_EQ(listedPaths(root_), (std::vector<std::string>{"a", "a/b.txt"}));
}

// A missing root, a path through a missing folder or through a file, a file itself and an empty
// string each give an empty array, not an error.
TEST_F(ListingTest, RootThatIsNotAFolderGivesEmptyArray) {
  std::ofstream(base_ / "plain.txt") << "x";
  EXPECT_EQ(buildListingJson(paths::toUtf8(root_)), "[]");  // empty
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "missing")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "missing" / "deeper")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "plain.txt")), "[]");
  EXPECT_EQ(buildListingJson(paths::toUtf8(base_ / "plain.txt" / "x")), "[]");
  EXPECT_EQ(buildListingJson(""), "[]");
}

// The root may itself be a link, and paths stay relative to the root as given.
TEST_F(ListingTest, RootGivenThroughALink) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  file("d/f.txt");
  fs::create_directory_symlink(root_, base_ / "root_link");
  EXPECT_EQ(listedPaths(base_ / "root_link"), (std::vector<std::string>{"d", "d/f.txt"}));
}

// Extra trailing separators on the root add no leading slash to the relative paths.
TEST_F(ListingTest, RootWithATrailingSeparator) {
  file("d/f.txt");
  const std::vector<std::string> expected{"d", "d/f.txt"};
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "/"), expected);
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "//"), expected);
#ifdef _WIN32
  EXPECT_EQ(listedPaths(paths::toUtf8(root_) + "\\"), expected);
#endif
}

// The output must parse and match the library's compact form. The expected names must appear, and
// any name that is not UTF-8 must be absent.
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
  // The names that are not UTF-8 are left out: written otherwise, they would name another file.
  std::vector<std::string> expected{names[0], names[1], names[2], names[3]};
#endif
  const std::string text = buildListingJson(paths::toUtf8(root_));

  json::error_code ec;
  const json::value parsed = json::parse(text, ec);
  ASSERT_FALSE(ec) << text;
  // Escaping matches the library's own compact form exactly.
  EXPECT_EQ(json::serialize(parsed), text);

  std::vector<std::string> listed;
  for (const auto& entry : parsed.as_array()) listed.emplace_back(entry.at("name").as_string());
  // Both sides are sorted, so only the set of names is compared; order is tested elsewhere.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

#ifndef _WIN32
// --- the walk shared between threads against a plain one -------------------------------

// The order of the listing, by converting each path to UTF-16.
std::u16string utf16(std::string_view text) {
  // Decodes each UTF-8 sequence and writes it as UTF-16. A code point from 0x10000 up becomes a
  // surrogate pair, e.g. 0x1F600 minus 0x10000 is 0xF600, giving 0xD83D then 0xDE00.
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); i += utf8::sequenceLength(text.substr(i))) {
    const char32_t cp = utf8::decodeAt(text, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// One folder after another with the standard library, sorted afterwards, written by
// listingJson.
std::string plainListing(const fs::path& root) {
  std::vector<ListingEntry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // symlink_status judges a link as itself, so links and pipes fall out at the next check.
    const fs::file_status status = it->symlink_status();
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
    // A name that is not UTF-8 is skipped, and recursion into it is stopped so nothing below it is
    // listed.
    if (!utf8::isValid(it->path().filename().native())) {
      it.disable_recursion_pending();
      continue;
    }
    ListingEntry entry;
    entry.folder = fs::is_directory(status);
    const fs::path relative = it->path().lexically_relative(root);
    // Components are joined with "/", and nameStart records where the last one begins so the name
    // can be taken from the path.
    for (const auto& part : relative) {
      if (!entry.path.empty()) entry.path += '/';
      entry.nameStart = entry.path.size();
      utf8::appendReplacingInvalid(entry.path, part.native());
    }
    // lstat gives the size and the nanosecond time of the entry itself. Nanoseconds are cut to
    // microseconds.
    struct stat st {};
    EXPECT_EQ(lstat(it->path().c_str(), &st), 0) << it->path();
    entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    entry.seconds = st.st_mtim.tv_sec;
    entry.micros = static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000);
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const ListingEntry& a, const ListingEntry& b) {
    // A folder sorts before any file, whatever the paths.
    if (a.folder != b.folder) return a.folder;
    return utf16(a.path) < utf16(b.path);
  });
  return listingJson(entries);
}

// A tree where an order or an escaping fault would show: names that share beginnings and
// differ by characters on either side of "/", accents, characters beyond U+FFFF and in
// U+E000..U+FFFF, JSON escapes, bytes that are not UTF-8, empty folders, a folder of more
// entries than one thread takes at a time, links and a pipe, and times within one second.
void makeTree(const fs::path& root) {
  const std::vector<std::string> names{"a",
                                       "a b",
                                       "a.d",
                                       "a0",
                                       "a!",
                                       "A",
                                       "Z",
                                       "z",
                                       "\xC3\xA9t\xC3\xA9",
                                       "\xC3\x89t\xC3\xA9",
                                       "\xCE\xB5",
                                       "\xF0\x9F\x98\x80 sourire",
                                       "\xEF\xBC\xA1",
                                       "\xEE\x80\x80",
                                       "dit \"x\"",
                                       "a\\b",
                                       "tab\tici",
                                       "\x01",
                                       "\xFF\xFE",
                                       "x.txt",
                                       "x",
                                       "x y.jpg",
                                       "photo.JPG",
                                       "~",
                                       "-"};
  const auto touch = [](const fs::path& path, long long seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // n counts across every fill call, so seven consecutive files share each second. The nanoseconds
  // cycle through 0, 250000123, 500000246 and 750000369.
  long long n = 0;
  const auto fill = [&](const fs::path& folder, std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
      // Names cycle through the list with a repeat counter, and every third file gets ".pdf".
      // Sizes run 0 to 10 bytes.
      const fs::path file =
          folder / (names[i % names.size()] + "-" + std::to_string(i / names.size()) +
                    (i % 3 == 0 ? ".pdf" : ""));
      std::ofstream(file, std::ios::binary) << std::string(i % 11, 'x');
      // Runs of files within one second, with and without a fraction of a millisecond.
      touch(file, 1700000000 + (n / 7), static_cast<long>((n % 4) * 250'000'123 % 1'000'000'000));
      ++n;
    }
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path top = root / names[i];
    // Each top folder gets a chain of two folders named after the next two names in the list. Five
    // of the tops have no files of their own.
    fs::create_directories(top / names[(i + 1) % names.size()] / names[(i + 2) % names.size()]);
    fill(top, i % 5 == 0 ? 0 : 9);  // some empty
    fill(top / names[(i + 1) % names.size()], 4);
  }
  fill(root, names.size());
  fs::create_directories(root / "big");
  fill(root / "big", 700);
  for (int i = 0; i < 12; ++i) fs::create_directories(root / "big" / ("sub" + std::to_string(i)));
  fs::path deep = root / "deep";
  // Thirty levels of one-character folders under "deep".
  for (int i = 0; i < 30; ++i) deep /= std::to_string(i % 3);
  fs::create_directories(deep);
  fill(deep, 3);
  fs::create_directory_symlink(root / "a", root / "a" / "lien");
  fs::create_symlink("x.txt-0", root / "lien-fichier");
  fs::create_symlink(root / "nulle-part", root / "a b" / "perdu");
  ASSERT_EQ(mkfifo((root / "a0" / "tube").c_str(), 0600), 0);
  // Folder times last: writing in a folder changes its own.
  touch(root / "big", 1600000000, 999'999'999);
  touch(root / "a", 0, 1000);
}

#endif

TEST_F(ListingTest, SharedWalkGivesTheSameBytesAsAPlainWalk) {
#ifdef _WIN32
  GTEST_SKIP() << "the walk is shared between threads on Linux only, and the tree needs links "
                  "and a pipe";
#else
  makeTree(root_);
  const std::string expected = plainListing(root_);
  // Ensures the reference is large enough to cover the whole tree before it is compared.
  ASSERT_GT(expected.size(), 100'000u);
  EXPECT_EQ(buildListingJson(root_.string()), expected) << "alone";
  boost::asio::thread_pool pool(3);
  // One and then three helpers, five rounds each on a pool of three threads. Every schedule must
  // give the same bytes as the plain walk.
  for (unsigned helpers : {1u, 3u}) {
    const WalkHelpers spread{
        [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); }, helpers};
    for (int round = 0; round < 5; ++round) {
      ASSERT_EQ(buildListingJson(root_.string(), spread), expected) << helpers << " helpers";
    }
  }
  pool.join();
#endif
}

// Folders and files that come and go while the tree is walked: each listing still succeeds
// and shows what stayed.
TEST_F(ListingTest, FoldersThatVanishDuringTheWalk) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows a folder that is being removed cannot be opened (a sharing "
                  "violation, or access denied while its removal is pending) and fails the "
                  "listing as an unreadable folder does";
#endif
  file("reste/ici.txt");
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // Four top folders are repeatedly created with a nested folder and a file, then removed. The
    // walk meets folders that vanish between being listed and being opened.
    for (int i = 0; !done; ++i) {
      const fs::path top = root_ / ("passe-" + std::to_string(i % 4));
      std::error_code ec;
      fs::create_directories(top / "b" / "c", ec);
      std::ofstream(top / "b" / "f.txt") << "x";
      fs::remove_all(top, ec);
    }
  });
  boost::asio::thread_pool pool(2);
  const WalkHelpers spread{
      [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); }, 2};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    ASSERT_NO_THROW(text = buildListingJson(root_.string(), spread));
    json::error_code ec;
    const json::value parsed = json::parse(text, ec);
    ASSERT_FALSE(ec) << text;
    std::vector<std::string> kept;
    for (const auto& entry : parsed.as_array()) {
      const std::string path(entry.at("path").as_string());
      // Entries under "passe-" may or may not be present. Only the stable entries are compared.
      if (path.rfind("passe-", 0) != 0) kept.push_back(path);
    }
    ASSERT_EQ(kept, (std::vector<std::string>{"reste", "reste/ici.txt"}));
  }
  done = true;
  churn.join();
  pool.join();
}

#ifndef _WIN32
// Root reads every folder whatever its mode, so the check runs as an ordinary user.
// Exits 0 when the listing, made as an ordinary user, holds exactly `expected` (paths in order).
void listAsOrdinaryUser(const std::string& root, unsigned helpers,
                        const std::vector<std::string>& expected) {
  // Switches a root process to a fixed unprivileged user and group. Exit code 3 marks a failed
  // switch, 2 a thrown error, 1 a mismatch, and 0 a match.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
  boost::asio::thread_pool pool(2);
  const WalkHelpers spread{
      [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); }, helpers};
  try {
    std::vector<std::string> paths;
    const json::value listing = json::parse(buildListingJson(root, spread));
    for (const auto& entry : listing.as_array()) {
      paths.emplace_back(entry.at("path").as_string());
    }
    // _Exit ends the death-test child without running destructors or atexit handlers.
    std::_Exit(paths == expected ? 0 : 1);
  } catch (...) {
    std::_Exit(2);
  }
}
#endif

// One folder that cannot be entered is listed, and the rest of the tree with it.
TEST_F(ListingTest, UnreadableFolderIsListedWithoutItsContent) {
#ifdef _WIN32
  GTEST_SKIP() << "the unreadable folder is made by its POSIX mode and read as an ordinary "
                  "user; Windows has neither, and wine does not enforce the access lists that "
                  "take their place";
#else
  // The threadsafe style starts the child by running the test binary again instead of forking this
  // process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  file("ok/a.txt");
  file("ferme/b.txt");
  file("ferme/dessous/c.txt");
  file("z.txt");
  // base_ and everything under root_ are opened to all, so the unprivileged child can read them.
  // Only ferme is then closed.
  fs::permissions(base_, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    fs::permissions(entry.path(), fs::perms::all);
  }
  fs::permissions(root_, fs::perms::all);
  fs::permissions(root_ / "ferme", fs::perms::none);
  const std::vector<std::string> expected{"ferme", "ok", "ok/a.txt", "z.txt"};
  for (unsigned helpers : {0u, 2u}) {
    // The child must exit 0, and stderr must report one unreadable folder naming ferme. ferme is
    // still listed, but nothing below it is.
    EXPECT_EXIT(listAsOrdinaryUser(root_.string(), helpers, expected), ::testing::ExitedWithCode(0),
                "Listing of .*: 1 folders could not be read.*ferme")
        << helpers << " helpers";
  }
  // Opens ferme again so the scratch tree can be removed.
  fs::permissions(root_ / "ferme", fs::perms::all);
#endif
}

#ifndef _WIN32
// A folder made by openat chains, so that its path is longer than any one call takes.
std::string makeDeepFolder(const fs::path& root, std::size_t atLeast) {
  const std::string segment(200, 'd');
  std::string relative;
  // Each level is created and opened relative to the previous descriptor, so no call receives a
  // path longer than one 200-byte segment. The relative path grows by 201 bytes per level, so
  // reaching 5000 takes 25 levels, or 5024 bytes.
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(at, 0);
  while (relative.size() < atLeast) {
    EXPECT_EQ(::mkdirat(at, segment.c_str(), 0755), 0);
    const int next = ::openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(next, 0);
    ::close(at);
    at = next;
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  const int file = ::openat(at, "fond.txt", O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(file, 0);
  ::close(file);
  ::close(at);
  return relative + "/fond.txt";
}
#endif

TEST_F(ListingTest, PathsLongerThanTheSystemLimitAreListed) {
#ifdef _WIN32
  GTEST_SKIP() << "made with openat chains, which Windows has not";
#else
  file("a.txt");
  const std::string deep = makeDeepFolder(root_, 5000);
  boost::asio::thread_pool pool(2);
  for (unsigned helpers : {0u, 2u}) {
    const WalkHelpers spread{
        [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); }, helpers};
    std::vector<std::string> files;
    const json::value listing = json::parse(buildListingJson(root_.string(), spread));
    for (const auto& entry : listing.as_array()) {
      if (entry.at("type") == "file") files.emplace_back(entry.at("path").as_string());
    }
    // Only file paths are compared: a.txt first, then the deep file.
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", deep})) << helpers << " helpers";
  }
  pool.join();
#endif
}

// A name that is not UTF-8 is left out with everything below it, while the valid name that
// the same text with U+FFFD would give stays; upload temporaries are never listed.
TEST_F(ListingTest, NamesThatCannotBeWrittenAndUploadTemporariesAreLeftOut) {
  file("bad\xEF\xBF\xBD.txt", "vrai");
  // A dot before the original name and the upload marker before ".part" make a temporary, at any
  // depth, and temporaries are skipped.
  file(".photo.jpg.pelmar-upload-1a2b.part", "moitié");
  file("dossier/.x.pelmar-upload-00.part");
  file(".pelmar-upload-.part");  // not a temporary's name: nothing before the marker
#ifndef _WIN32
  file("bad\xFF.txt");
  file("bad\xFE.txt");
  file("caf\xE9");
  file("mauvais\xC0/dedans.txt");
#else
  // A lone surrogate, where the file system takes one.
  const std::wstring lone = (root_ / L"bad").native() + wchar_t(0xD800) + L".txt";
  const HANDLE made = ::CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool loneMade = made != INVALID_HANDLE_VALUE;
  if (loneMade) ::CloseHandle(made);
#endif
  ::testing::internal::CaptureStderr();
  std::vector<std::string> paths;
  const json::value listing = json::parse(buildListingJson(paths::toUtf8(root_)));
  for (const auto& entry : listing.as_array()) {
    paths.emplace_back(entry.at("path").as_string());
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The folder comes first, then files, with "." sorting before "b".
  EXPECT_EQ(paths,
            (std::vector<std::string>{"dossier", ".pelmar-upload-.part", "bad\xEF\xBF\xBD.txt"}));
#ifndef _WIN32
  // Four names are not UTF-8 on POSIX. The folder with a bad name counts once, and its file is
  // left out with it without being counted.
  EXPECT_NE(log.find(": 4 names that are not valid Unicode text are left out"), std::string::npos)
      << log;
#else
  if (loneMade) {
    EXPECT_NE(log.find(": 1 names that are not valid Unicode text are left out"), std::string::npos)
        << log;
  } else {
    std::printf("a name with a lone surrogate could not be made here: not checked\n");
  }
#endif
}

}  // namespace
}  // namespace pelmar
