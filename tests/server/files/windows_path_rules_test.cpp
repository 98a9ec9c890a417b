// The rules that only Windows paths have, checked through a real server: drive letters,
// device names, alternate data streams, trailing dots and spaces, UNC and device prefixes,
// letter case, and names beyond the Basic Multilingual Plane.
#include "server/files/path_mapping.h"

#include "support/change_clients.h"
#include "support/platform_skips.h"
#include "support/server_fixture.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefused = "Accès interdit ou fichier absent";

fs::path utf8Path(std::string_view text) {
  return paths::fromUtf8(text);
}

std::string mkdirBody(std::string_view path) {
  return boost::json::serialize(boost::json::object{{"path", path}});
}

std::string uploadBody(std::string_view path, std::string_view content) {
  return "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n" + std::string(path) +
         "\r\n--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f\"\r\n\r\n" +
         std::string(content) + "\r\n--b--\r\n";
}

HttpReply upload(int port, std::string_view path, std::string_view content) {
  return postJson(port, "/api/upload", uploadBody(path, content),
                  {{"Content-Type", "multipart/form-data; boundary=b"}});
}

HttpReply download(int port, std::string_view path) {
  return httpGet(port, "/api/download?path=" + encodeQueryValue(path));
}

std::set<std::string> namesBelow(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = paths::toUtf8(entry.path().lexically_relative(folder));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.insert(name);
  }
  return names;
}

class WindowsPaths : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    writeFile(root() / "a.txt", "a");
    writeFile(root() / "docs" / "b.txt", "b");
    writeFile(outside() / "secret.txt", "secret");
    // Beside the root, with a name that begins with the root's name.
    writeFile(outside() / "share2" / "secret.txt", "sibling");
  }
};

TEST_F(WindowsPaths, HostilePathsAreRefusedAndNothingIsTouched) {
  const std::string_view cases[] = {
      // parent-folder chains
      "..\\secret.txt",
      "docs\\..\\..\\secret.txt",
      "..\\..\\..\\..\\..\\..\\..\\..\\windows\\win.ini",
      "../share2/secret.txt",
      "..\\SHARE2\\secret.txt",
      // drive, device and UNC prefixes
      "C:\\windows\\win.ini",
      "c:windows\\win.ini",
      "C:/windows/win.ini",
      "\\\\?\\C:\\windows\\win.ini",
      "\\\\.\\C:\\windows\\win.ini",
      "//?/C:/windows/win.ini",
      // reserved devices, with or without an extension, in any case
      "CON",
      "con",
      "nul.txt",
      "docs\\NUL",
      "COM1",
      "lpt9.log",
      "AUX.tar.gz",
      "prn .txt",
      "CONIN$",
      // alternate data streams
      "a.txt::$DATA",
      "a.txt:hidden",
      "docs:stream\\b.txt",
      // names that the system would silently cut
      "a.txt.",
      "a.txt ",
      "docs.\\b.txt",
      "docs \\b.txt",
      // wildcards and other characters no name may hold
      "a*.txt",
      "a?.txt",
      "a<b",
      "a|b",
      "a\"b",
  };
  for (const std::string_view path : cases) {
    const HttpReply got = download(port, path);
    EXPECT_EQ(got.status, 403u) << path;
    EXPECT_EQ(got.body, kRefused) << path;
    EXPECT_EQ(postJson(port, "/api/mkdir", mkdirBody(path)).status, 403u) << path;
    EXPECT_EQ(postJson(port, "/api/delete", mkdirBody(path)).status, 403u) << path;
    EXPECT_EQ(upload(port, path, "written").status, 403u) << path;
  }
  EXPECT_EQ(readFile(outside() / "secret.txt"), "secret");
  EXPECT_EQ(readFile(outside() / "share2" / "secret.txt"), "sibling");
  EXPECT_EQ(namesBelow(root()), (std::set<std::string>{"a.txt", "docs", "docs/b.txt"}));
  EXPECT_EQ(*changes, 0);
}

// Leading separators are dropped from every client path, so a UNC prefix names folders of the
// share: the administrative share of the machine is never reached.
TEST_F(WindowsPaths, AUncPrefixStaysInsideTheShare) {
  for (const std::string_view path :
       {"\\\\localhost\\c$\\windows\\win.ini", "//localhost/c$/windows/win.ini"}) {
    EXPECT_EQ(download(port, path).status, 403u) << path;
  }
  EXPECT_EQ(postJson(port, "/api/mkdir", mkdirBody("\\\\localhost\\c$\\made")).status, 200u);
  EXPECT_TRUE(fs::is_directory(root() / "localhost" / "c$" / "made"));
}

TEST_F(WindowsPaths, PathsThatStayInsideAreServed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"docs\\b.txt", "b"},
      {"\\docs\\b.txt", "b"},
      {"///docs/b.txt", "b"},
      {"docs\\..\\a.txt", "a"},
      {".\\docs\\.\\b.txt", "b"},
      // The file system ignores letter case, and so does the check.
      {"A.TXT", "a"},
      {"DOCS\\B.txt", "b"},
      {"..\\SHARE\\a.txt", "a"},
      {"..\\share\\docs\\b.txt", "b"},
  };
  for (const auto& [path, content] : cases) {
    const HttpReply got = download(port, path);
    EXPECT_EQ(got.status, 200u) << path;
    EXPECT_EQ(got.body, content) << path;
  }
}

TEST_F(WindowsPaths, ARootWrittenInAnotherCaseStillHoldsItsFiles) {
  std::string upper = paths::toUtf8(root());
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  server->updateSharedPath(upper);
  EXPECT_EQ(download(port, "docs/b.txt").body, "b");
  EXPECT_EQ(download(port, "..\\share2\\secret.txt").status, 403u);
  EXPECT_EQ(upload(port, "new/n.txt", "n").status, 200u);
  EXPECT_EQ(readFile(root() / "new" / "n.txt"), "n");
}

TEST_F(WindowsPaths, AccentsAndCharactersBeyondTheBmpAreListedServedAndStored) {
  // "Vidéos/été 😀/photo 𝄞.txt": two-byte, four-byte (surrogate pairs in UTF-16) characters.
  const std::string folder = "Vid\xC3\xA9os/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string file = folder + "/photo \xF0\x9D\x84\x9E.txt";
  writeFile(root() / utf8Path(file), "clef");

  const HttpReply listing = get("/api/files");
  EXPECT_EQ(listing.status, 200u);
  EXPECT_EQ(listing.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(listing.body.find("\"path\":\"" + file + "\""), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("\"name\":\"photo \xF0\x9D\x84\x9E.txt\""), std::string::npos);
  EXPECT_NE(listing.body.find("\"path\":\"" + folder + "\""), std::string::npos);

  EXPECT_EQ(download(port, file).body, "clef");

  const std::string stored = "H\xC3\xA9l\xC3\xA8ne/\xF0\x9F\x98\x80.txt";
  EXPECT_EQ(upload(port, stored, "up").status, 200u);
  EXPECT_EQ(readFile(root() / utf8Path(stored)), "up");
  EXPECT_EQ(postJson(port, "/api/rename",
                     boost::json::serialize(boost::json::object{
                         {"oldPath", stored}, {"newName", "\xC3\xA9\xF0\x9F\x8E\xB5"}}))
                .status,
            200u);
  EXPECT_EQ(readFile(root() / utf8Path("H\xC3\xA9l\xC3\xA8ne/\xC3\xA9\xF0\x9F\x8E\xB5")), "up");
}

TEST_F(WindowsPaths, ListingPutsFoldersFirstInUtf16Order) {
  fs::create_directories(root() / "B");
  writeFile(root() / "A" / "x" / "y.txt", "yy");
  const HttpReply listing = get("/api/files");
  std::vector<std::string> order;
  for (std::size_t at = listing.body.find("\"path\":\""); at != std::string::npos;
       at = listing.body.find("\"path\":\"", at + 1)) {
    const std::size_t start = at + 8;
    order.push_back(listing.body.substr(start, listing.body.find('"', start) - start));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "A/x", "B", "docs", "A/x/y.txt", "a.txt",
                                             "docs/b.txt"}));
  EXPECT_NE(listing.body.find(R"("path":"A/x/y.txt","name":"y.txt","size":2,"mime":"text/plain")"),
            std::string::npos);
}

TEST_F(WindowsPaths, UploadsReplaceInOneStepRenamesNeverReplaceDeletesTakeEverything) {
  EXPECT_EQ(upload(port, "a.txt", "new a").status, 200u);
  EXPECT_EQ(readFile(root() / "a.txt"), "new a");
  EXPECT_EQ(namesBelow(root()), (std::set<std::string>{"a.txt", "docs", "docs/b.txt"}));

  const HttpReply clash =
      postJson(port, "/api/rename", R"({"oldPath":"docs/b.txt","newName":"../a.txt"})");
  EXPECT_EQ(clash.status, 500u);
  EXPECT_EQ(readFile(root() / "a.txt"), "new a");
  EXPECT_EQ(readFile(root() / "docs" / "b.txt"), "b");

  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"docs"})").status, 200u);
  EXPECT_EQ(namesBelow(root()), std::set<std::string>{"a.txt"});
}

TEST_F(WindowsPaths, LinksAndJunctionsInsideTheShareAreNeitherListedNorFollowed) {
  std::error_code ec;
  fs::create_directory_symlink(outside(), root() / "link", ec);
  const DWORD attributes = ::GetFileAttributesW((root() / "link").c_str());
  if (ec || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << kNoLinksUnderWine;
  }
  EXPECT_EQ(get("/api/files").body.find("link"), std::string::npos);
  EXPECT_EQ(download(port, "link/secret.txt").status, 403u);
  EXPECT_EQ(upload(port, "link/new.txt", "x").status, 403u);
  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"link"})").status, 200u);
  EXPECT_EQ(readFile(outside() / "secret.txt"), "secret");
}

// A name in the system's pipe space, with a server end waiting that never answers: a client
// that opened it and read would wait for ever.
class WaitingPipe {
 public:
  WaitingPipe()
      : name(L"pelmar-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount64())),
        _server(::CreateNamedPipeW((LR"(\\.\pipe\)" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr)) {}
  ~WaitingPipe() {
    if (_server != INVALID_HANDLE_VALUE) ::CloseHandle(_server);
  }
  WaitingPipe(const WaitingPipe&) = delete;
  WaitingPipe& operator=(const WaitingPipe&) = delete;

  bool made() const { return _server != INVALID_HANDLE_VALUE; }
  // True while no client has opened it.
  bool stillListening() const {
    return !::ConnectNamedPipe(_server, nullptr) && ::GetLastError() == ERROR_PIPE_LISTENING;
  }

  const std::wstring name;

 private:
  HANDLE _server;
};

// Leading separators are dropped and "." and "?" are refused, so no client path reaches the
// pipe space from a share on a disk; a share whose root is the pipe space itself finds the
// pipe, which is no file on a disk and is refused without a read.
TEST_F(WindowsPaths, ANamedPipeIsNeverOpenedNorReadForADownload) {
  const WaitingPipe pipe;
  ASSERT_TRUE(pipe.made());
  const std::string name = paths::toUtf8(pipe.name);
  for (const std::string& path :
       {R"(\\.\pipe\)" + name, "//./pipe/" + name, R"(\\?\pipe\)" + name, R"(\\.\PIPE\)" + name}) {
    const HttpReply got = download(port, path);
    EXPECT_EQ(got.status, 403u) << path;
    EXPECT_EQ(got.body, kRefused) << path;
  }
  EXPECT_TRUE(pipe.stillListening());

  server->updateSharedPath(R"(\\.\pipe\)");
  const HttpReply got = download(port, name);
  EXPECT_EQ(got.status, 403u);
  EXPECT_EQ(got.body, kRefused);
  server->updateSharedPath(paths::toUtf8(root()));
  EXPECT_EQ(download(port, "a.txt").body, "a");
}

// The shared folder is a whole drive: PELMAR_TEST_DRIVE names a drive letter that the test
// command maps to a fresh folder (tests/server/with_test_drive.sh).
TEST(WindowsDriveRoot, EveryFileOfTheDriveIsInsideAndPathsHaveNoLeadingSlash) {
  const char* drive = std::getenv("PELMAR_TEST_DRIVE");
  if (drive == nullptr) GTEST_SKIP() << "no drive letter mapped for the test";
  const std::string root = drive;  // "P:\"
  writeFile(utf8Path(root + "docs\\a.txt"), "a");
  LocalServer server(root, [] {});
  const int port = server.start();

  const HttpReply listing = httpGet(port, "/api/files");
  EXPECT_NE(listing.body.find(R"("path":"docs","name":"docs")"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find(R"("path":"docs/a.txt","name":"a.txt")"), std::string::npos);
  EXPECT_EQ(download(port, "docs\\a.txt").body, "a");
  // ".." never climbs above a drive root: the path stays on the drive.
  EXPECT_EQ(download(port, "..\\..\\docs\\a.txt").body, "a");
  EXPECT_EQ(download(port, "..\\..\\windows\\win.ini").status, 403u);
  EXPECT_EQ(upload(port, "new\\n.txt", "n").status, 200u);
  EXPECT_EQ(readFile(utf8Path(root + "new\\n.txt")), "n");
  server.stop();
}

TEST(WindowsDriveRoot, ConfinementJudgesTheDriveRootAndItsSiblings) {
  const auto mapped = paths::confineToSharedRoot("C:\\", "windows\\win.ini");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->native(), L"C:\\windows\\win.ini");
  EXPECT_EQ(paths::mappedPath("C:\\", "a/b").native(), L"C:\\a/b");
  EXPECT_FALSE(paths::isForbiddenName("\\\\server\\share"));
  EXPECT_TRUE(paths::isForbiddenName("\\\\?\\C:\\"));
  EXPECT_FALSE(paths::isForbiddenName("///a"));
  EXPECT_FALSE(paths::isForbiddenName("..\\a\\.\\b"));
  EXPECT_FALSE(paths::isForbiddenName("CONSOLE.txt"));
  EXPECT_FALSE(paths::isForbiddenName("COM10"));
}

}  // namespace
}  // namespace pelmar::testing
