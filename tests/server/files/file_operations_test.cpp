/*
 * Exercises file operations confined to a share: making folders, renaming, deleting, the
 * UploadFile writer that replaces a file only on commit, and UploadReceiver, which turns a
 * multipart body into files. Each fixture test gets a fresh scratch folder holding the share and a
 * sibling "outside" folder whose content must survive every operation, including ones steered
 * there through links or "..". The whole-upload tests run curl against a one-shot loopback HTTP
 * listener to capture a real multipart body. They then feed that body to a receiver in pieces of
 * several sizes, so delimiters and headers land at different split points.
 */
#include "server/files/file_operations.h"

#include "server/files/upload_names.h"

#include "support/platform_skips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using pelmar::changes::UploadFile;
using pelmar::changes::UploadReceiver;
using pelmar::changes::UploadTarget;
using pelmar::changes::Verdict;

using pelmar::testing::readFile;
using pelmar::testing::writeFile;

// Lists only the direct children of `folder`. Tests use it to prove that no temporary or stray
// entry was left beside the targets.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The same seed always gives the same bytes, so uploads can be compared with their sources. The
// cast keeps only the low-order bits of each generator output.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(generator());
  }
  return bytes;
}

// A share and a folder beside it that nothing may touch.
class Folders : public testing::Test {
 protected:
  // outside holds a file at its top and one nested in a subfolder. A direct hit and a recursive
  // walk through a link would each change something there.
  void SetUp() override {
    base = _scratch.path();
    root = base / "share";
    outside = base / "outside";
    fs::create_directories(root);
    writeFile(outside / "keep.txt", "keep");
    writeFile(outside / "inner" / "deep.txt", "deep");
  }

  void expectOutsideUntouched() {
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(readFile(outside / "inner" / "deep.txt"), "deep");
  }

  std::string share() const { return root.string(); }

  // Where an upload of `relative` goes, which must be inside.
  UploadTarget target(std::string_view relative) const {
    // uploadTargetBelow gives an empty optional for a path that leaves the share. Tests that call
    // target expect only inside paths, so an empty result becomes an exception.
    auto found = pelmar::changes::uploadTargetBelow(share(), relative);
    if (!found) throw std::runtime_error("refused: " + std::string(relative));
    return std::move(*found);
  }

  UploadReceiver::Confine confine() const {
    // The share path is captured by value, so the function keeps working wherever the receiver
    // stores it. The receiver calls it for each file part to resolve and vet that part's target.
    return [share = share()](std::string_view relative) {
      return pelmar::changes::uploadTargetBelow(share, relative);
    };
  }

  // Owns the scratch tree. base, root and outside are derived from it in SetUp.
  pelmar::testing::TempDir _scratch;
  fs::path base;
  fs::path root;
  fs::path outside;
};

// ---- folders, renames, deletes

using MakeFolders = Folders;

// Missing ancestors are created in one call. Repeating the call, or naming a parent with a
// trailing slash, must succeed and keep the file already inside.
TEST_F(MakeFolders, CreatesEveryMissingAncestorAndAcceptsAnExistingFolder) {
  pelmar::changes::makeFolders(share(), "x/y/z");
  EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
  writeFile(root / "x/y/z/file.txt", "kept");
  pelmar::changes::makeFolders(share(), "x/y/z");
  pelmar::changes::makeFolders(share(), "x/y/");
  EXPECT_EQ(readFile(root / "x/y/z/file.txt"), "kept");
}

TEST_F(MakeFolders, FailsWithTheSystemMessageWhenAFileIsInTheWay) {
  writeFile(root / "file", "data");
  // A file as the target itself and a file as an intermediate component must both throw.
  for (const char* target : {"file", "file/sub"}) {
    try {
      pelmar::changes::makeFolders(share(), target);
      ADD_FAILURE() << target << " was accepted";
    } catch (const std::system_error& error) {
      // The message must carry the system's reason without the absolute share path.
      EXPECT_EQ(std::string(error.what()).find(root.string()), std::string::npos)
          << "no server path in the message: " << error.what();
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
  EXPECT_EQ(readFile(root / "file"), "data");
}

TEST(RenamedRelativePath, KeepsTheParentOfTheOldPath) {
  // Each case is old path, new name, expected path. The new name replaces only the last component
  // of the old path and may hold slashes of its own, e.g. "a/b/c" with "sub/d" gives "a/b/sub/d".
  // A trailing slash makes the last component empty, so "a/b/" with "c" gives "a/b/c".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"docs/a.txt", "b.txt", "docs/b.txt"}, {"a.txt", "b.txt", "b.txt"}, {"", "new", "new"},
      {"a/b/c", "sub/d", "a/b/sub/d"},       {"a/b/", "c", "a/b/c"},
  };
  for (const auto& [old, name, expected] : cases) {
    EXPECT_EQ(pelmar::changes::renamedRelativePath(old, name), expected) << old;
  }
}

using RenameEntry = Folders;

TEST_F(RenameEntry, RenamesFilesAndFoldersAndMovesIntoAnExistingSubfolder) {
  writeFile(root / "docs/a.txt", "a");
  writeFile(root / "docs/folder/inner.txt", "inner");
  fs::create_directories(root / "docs/sub");

  // The calls rename a file, rename a folder with content, then move the renamed file into an
  // existing subfolder. Afterwards docs holds only "renamed" and "sub".
  pelmar::changes::renameEntry(share(), "docs/a.txt", "docs/b.txt");
  pelmar::changes::renameEntry(share(), "docs/folder", "docs/renamed");
  pelmar::changes::renameEntry(share(), "docs/b.txt", "docs/sub/c.txt");

  EXPECT_EQ(namesIn(root / "docs"), (std::set<std::string>{"renamed", "sub"}));
  EXPECT_EQ(readFile(root / "docs/renamed/inner.txt"), "inner");
  EXPECT_EQ(readFile(root / "docs/sub/c.txt"), "a");
}

// A missing source, even below a missing parent, returns without throwing and creates nothing.
TEST_F(RenameEntry, NothingAtTheSourceIsASuccessAndChangesNothing) {
  pelmar::changes::renameEntry(share(), "missing.txt", "other.txt");
  pelmar::changes::renameEntry(share(), "missing/deeper.txt", "missing/other.txt");
  EXPECT_TRUE(namesIn(root).empty());
}

TEST_F(RenameEntry, NeverReplacesAnExistingEntry) {
  writeFile(root / "a.txt", "a");
  writeFile(root / "b.txt", "b");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "folder");
  // Neither a file over a file nor a folder over an empty folder is allowed, and both sides keep
  // their content.
  EXPECT_THROW(pelmar::changes::renameEntry(share(), "a.txt", "b.txt"), std::system_error);
  EXPECT_THROW(pelmar::changes::renameEntry(share(), "folder", "empty"), std::system_error);
  EXPECT_EQ(readFile(root / "a.txt"), "a");
  EXPECT_EQ(readFile(root / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(root / "folder"));
  // The same name again is no change at all.
  pelmar::changes::renameEntry(share(), "a.txt", "./a.txt");
  EXPECT_EQ(readFile(root / "a.txt"), "a");
}

TEST_F(RenameEntry, FailsWhenTheDestinationFolderIsMissing) {
  writeFile(root / "a.txt", "a");
  // No folder is created for the destination, and the source stays where it was.
  EXPECT_THROW(pelmar::changes::renameEntry(share(), "a.txt", "nowhere/a.txt"), std::system_error);
  EXPECT_EQ(readFile(root / "a.txt"), "a");
}

// A relative link inside the share is moved as a link. A link whose target is outside is refused
// as a source, and a destination path that passes through it is refused too. Both refusals return
// Verdict::refused rather than throwing.
TEST_F(RenameEntry, RenamesALinkItselfAndRefusesOneThatLeadsOutside) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  fs::create_directories(root / "folder");
  fs::create_directory_symlink("folder", root / "link");
  fs::create_directory_symlink(outside, root / "out");
  EXPECT_EQ(pelmar::changes::renameEntry(share(), "link", "moved"), Verdict::done);
  EXPECT_TRUE(fs::is_symlink(root / "moved"));
  // symlink_status does not follow the link, so this is false only when no entry of any kind
  // remains at the old name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_EQ(pelmar::changes::renameEntry(share(), "out", "kept"), Verdict::refused);
  EXPECT_EQ(pelmar::changes::renameEntry(share(), "folder", "out/inner/moved"), Verdict::refused);
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"folder", "moved", "out"}));
  expectOutsideUntouched();
}

using DeleteEntry = Folders;

// Nested files and nested empty folders all go with the folder, and the sibling file stays.
TEST_F(DeleteEntry, DeletesAFolderWithEverythingInside) {
  writeFile(root / "full/a.txt", "a");
  writeFile(root / "full/sub/b.txt", "b");
  writeFile(root / "full/sub/deeper/c.txt", "c");
  fs::create_directories(root / "full/empty/empty");
  writeFile(root / "other.txt", "stays");
  pelmar::changes::deleteEntry(share(), "full");
  EXPECT_EQ(namesIn(root), std::set<std::string>{"other.txt"});
}

TEST_F(DeleteEntry, DeletesAFileAndAcceptsNothingThere) {
  writeFile(root / "a.txt", "a");
  pelmar::changes::deleteEntry(share(), "a.txt");
  // Deleting an entry already gone, or one below a missing parent, succeeds without changing
  // anything.
  pelmar::changes::deleteEntry(share(), "a.txt");
  pelmar::changes::deleteEntry(share(), "missing/deeper");
  EXPECT_TRUE(namesIn(root).empty());
}

// Links inside the deleted folder point outside to a folder, to a file and to a nested folder,
// plus one that points nowhere. Each must be removed as a link and never descended into.
TEST_F(DeleteEntry, NeverFollowsALinkOutOfTheFolder) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  writeFile(root / "full/a.txt", "a");
  fs::create_directory_symlink(outside, root / "full/to-folder");
  fs::create_symlink(outside / "keep.txt", root / "full/to-file");
  fs::create_directories(root / "full/sub");
  fs::create_directory_symlink(outside / "inner", root / "full/sub/to-inner");
  fs::create_symlink(root / "missing", root / "full/dangling");
  pelmar::changes::deleteEntry(share(), "full");
  EXPECT_TRUE(namesIn(root).empty());
  expectOutsideUntouched();
}

// A link named as the target is removed itself, leaving what it pointed to. A link leading outside
// is refused, whether it is named itself or used as a path component.
TEST_F(DeleteEntry, ALinkAtTheTargetIsRemovedAsALinkAndOneLeadingOutsideIsRefused) {
  if (!pelmar::testing::canMakeLinks()) GTEST_SKIP() << pelmar::testing::kNoLinksUnderWine;
  writeFile(root / "folder/a.txt", "a");
  fs::create_directory_symlink("folder", root / "to-folder");
  fs::create_symlink(root / "folder/a.txt", root / "to-file");
  fs::create_directory_symlink(outside, root / "out");
  EXPECT_EQ(pelmar::changes::deleteEntry(share(), "to-folder"), Verdict::done);
  EXPECT_EQ(pelmar::changes::deleteEntry(share(), "to-file"), Verdict::done);
  EXPECT_EQ(pelmar::changes::deleteEntry(share(), "out"), Verdict::refused);
  EXPECT_EQ(pelmar::changes::deleteEntry(share(), "out/keep.txt"), Verdict::refused);
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"folder", "out"}));
  EXPECT_EQ(readFile(root / "folder/a.txt"), "a");
  expectOutsideUntouched();
}

// ---- the upload writer

using UploadFileTest = Folders;

TEST_F(UploadFileTest, CommitPutsTheWholeFileInPlaceOfTheOldOne) {
  writeFile(root / "photo.jpg", "old version");
#ifndef _WIN32
  ::chmod((root / "photo.jpg").c_str(), 0640);
#endif
  // Three full buffers plus a remainder, so the writer flushes several times and ends with a
  // partial buffer.
  const std::string data = randomBytes(3 * UploadFile::kBufferSize + 12345, 1);
  {
    UploadFile file(target("photo.jpg"));
    // Pieces below, at and above the buffer size, as the network hands them over.
    std::size_t offset = 0;
    // Piece sizes run 1, 10, 37, 118, 361, 1090 and so on, growing by ×3+7. The last piece is cut
    // to what remains.
    for (std::size_t piece = 1; offset < data.size(); piece = piece * 3 + 7) {
      const std::size_t n = std::min(piece, data.size() - offset);
      file.write(std::string_view(data).substr(offset, n));
      offset += n;
    }
    // Until the part has ended, the old version is what a reader sees, and the file being
    // written says what it is.
    EXPECT_EQ(readFile(root / "photo.jpg"), "old version");
    for (const std::string& name : namesIn(root)) {
      EXPECT_TRUE(name == "photo.jpg" || pelmar::changes::isUploadTemporaryName(name)) << name;
    }
    // commit is called before the writer's destructor. The final name holds the new bytes only
    // after it.
    file.commit();
  }
  // Comparing with == inside EXPECT_TRUE avoids printing megabytes of random bytes on a failure.
  EXPECT_TRUE(readFile(root / "photo.jpg") == data);
  EXPECT_EQ(namesIn(root), std::set<std::string>{"photo.jpg"});
#ifndef _WIN32
  // The replaced file must keep the 0640 mode that the old file had.
  struct stat info {};
  ASSERT_EQ(::stat((root / "photo.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
}

// Both writers leave scope without commit: one after more than a buffer of replacement data, one
// creating a new file. The old file must stay byte for byte and no other name may remain.
TEST_F(UploadFileTest, AnAbandonedWriteKeepsTheOldFileWholeAndLeavesNothing) {
  const std::string old = randomBytes(100000, 2);
  writeFile(root / "docs/report.pdf", old);
  {
    UploadFile replacing(target("docs/report.pdf"));
    replacing.write(randomBytes(2 * UploadFile::kBufferSize, 3));
    UploadFile fresh(target("docs/new.bin"));
    fresh.write("partial");
  }
  EXPECT_TRUE(readFile(root / "docs/report.pdf") == old);
  EXPECT_EQ(namesIn(root / "docs"), std::set<std::string>{"report.pdf"});
}

TEST_F(UploadFileTest, CreatesParentFoldersAndCopesWithLongNames) {
  // The name is 244 bytes long. The missing parents a/b/c are created, and only this name must
  // remain after the commit.
  const std::string longName = std::string(240, 'n') + ".txt";
  {
    UploadFile file(target("a/b/c/" + longName));
    file.write("content");
    file.commit();
  }
  EXPECT_EQ(readFile(root / "a/b/c" / longName), "content");
  EXPECT_EQ(namesIn(root / "a/b/c"), std::set<std::string>{longName});
}

TEST_F(UploadFileTest, AFolderAtTheTargetFailsAndStaysAsItWas) {
  writeFile(root / "folder/inside.txt", "inside");
  // The throw may come from construction, write or commit. The test only requires a system_error
  // and an unchanged folder.
  EXPECT_THROW(
      {
        UploadFile file(target("folder"));
        file.write("data");
        file.commit();
      },
      std::system_error);
  EXPECT_EQ(namesIn(root), std::set<std::string>{"folder"});
  EXPECT_EQ(readFile(root / "folder/inside.txt"), "inside");
}

// ---- whole uploads, with bodies made by curl

struct Capture {
  // The Content-Type header, which carries the multipart boundary, and the raw body as curl sent
  // it.
  std::string contentType;
  std::string body;
};

// Uses POSIX shell single quotes. Each embedded quote becomes close-quote, escaped quote, reopen,
// so any path reaches curl as one argument.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs curl with `arguments` against a loopback listener and returns the request it sent.
Capture captureCurl(const std::vector<std::string>& arguments) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  // Port 0 lets the system choose a free loopback port, which is read back for the URL.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  // -o /dev/null discards the reply and -sS keeps errors visible. The empty Expect header stops
  // curl from waiting for a 100 Continue that this listener never sends.
  std::string command = "curl -sS -o /dev/null --max-time 120 -H 'Expect:'";
  for (const std::string& argument : arguments) {
    command += " " + shellQuoted(argument);
  }
  command +=
      " http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/api/upload";

  int exitCode = -1;
  // std::system blocks until curl exits, so curl runs on its own thread while this one accepts and
  // reads its request. exitCode is read only after join.
  std::thread client([&] { exitCode = std::system(command.c_str()); });
  Capture capture;
  asio::ip::tcp::socket socket(io);
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // Lifts the parser's default body limit so that multi-megabyte uploads are read whole.
  parser.body_limit(boost::none);
  acceptor.async_accept(socket, [&](boost::system::error_code error) {
    if (error) {
      return;
    }
    http::async_read(socket, buffer, parser, [&](boost::system::error_code readError, std::size_t) {
      if (readError) {
        return;
      }
      capture.contentType = std::string(parser.get()[http::field::content_type]);
      capture.body = parser.get().body();
      // The reply text is owned by a shared_ptr held in the write handler, so the buffer outlives
      // the asynchronous write. Connection: close lets curl finish.
      auto reply = std::make_shared<std::string>(
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      asio::async_write(socket, asio::buffer(*reply), [reply](auto, auto) {});
    });
  });
  // Returns once every handler has run, or after the same 120 seconds that curl is given.
  io.run_for(std::chrono::seconds(120));
  client.join();
  EXPECT_EQ(exitCode, 0) << command;
  return capture;
}

// Feeds a captured upload to a receiver in pieces of `piece` bytes.
UploadReceiver::Outcome receive(const Capture& upload, const UploadReceiver::Confine& confine,
                                std::size_t piece) {
  // value() throws if the captured header carries no boundary.
  UploadReceiver receiver(pelmar::multipart::boundaryFromContentType(upload.contentType).value(),
                          confine);
  std::string_view rest = upload.body;
  while (!rest.empty()) {
    const std::size_t n = std::min(piece, rest.size());
    const UploadReceiver::Outcome outcome = receiver.feed(rest.substr(0, n));
    rest.remove_prefix(n);
    // done or refused ends the feed at once, and the remaining bytes are never given to the
    // receiver.
    if (outcome != UploadReceiver::Outcome::reading) {
      return outcome;
    }
  }
  // Reached only when every byte has been fed and the receiver still reports reading.
  return receiver.finish();
}

using Upload = Folders;

TEST_F(Upload, StoresEveryFileOfACurlFormWhereItsPathPartSays) {
  PELMAR_SKIP_ON_WINDOWS(pelmar::testing::kNoCurlUnderWine);
  const fs::path sources = base / "sources";
  writeFile(sources / "IMG1.jpg", randomBytes(300000, 4));
  writeFile(sources / "report.txt", "report");
  writeFile(sources / "first.txt", "first");
  writeFile(sources / "second.txt", "second");
  writeFile(sources / "note.txt", "note");
  writeFile(root / "docs/report.txt", "old report");
  // Each paths part sets the target for the files parts that follow it. The "other" field is
  // neither kind and must be ignored.
  const Capture upload = captureCurl({
      "-F",
      "paths=photos/a.jpg",
      "-F",
      "files=@" + (sources / "IMG1.jpg").string(),
      "-F",
      "other=ignored",
      "-F",
      "paths=docs/report.txt",
      "-F",
      "files=@" + (sources / "report.txt").string(),
      // One path part, then two file parts: both go to that path, the second replacing.
      "-F",
      "paths=docs/same.txt",
      "-F",
      "files=@" + (sources / "first.txt").string(),
      "-F",
      "files=@" + (sources / "second.txt").string(),
  });
  ASSERT_NE(upload.contentType.find("boundary="), std::string::npos);

  // Pieces of 1 byte, 1000 bytes and the whole body split headers and boundaries in different
  // places. Before each round the new files are removed so every round starts alike, while
  // docs/report.txt is replaced each time.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, upload.body.size()}) {
    fs::remove_all(root / "photos");
    fs::remove(root / "docs/same.txt");
    ASSERT_EQ(receive(upload, confine(), piece), UploadReceiver::Outcome::done) << piece;
    EXPECT_TRUE(readFile(root / "photos/a.jpg") == readFile(sources / "IMG1.jpg"));
    EXPECT_EQ(readFile(root / "docs/report.txt"), "report");
    EXPECT_EQ(readFile(root / "docs/same.txt"), "second");
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"docs", "photos"}));
    EXPECT_EQ(namesIn(root / "docs"), (std::set<std::string>{"report.txt", "same.txt"}));
  }
}

TEST_F(Upload, WithoutPathPartsFilesGoToTheRootUnderTheirOwnName) {
  PELMAR_SKIP_ON_WINDOWS(pelmar::testing::kNoCurlUnderWine);
  writeFile(base / "sources/note.txt", "note");
  writeFile(base / "sources/content.txt", "no name");
  // "@" sends a file part with its own file name, while "<" sends the file's content with no file
  // name. That second part lands as "uploaded_file".
  const Capture upload = captureCurl({"-F", "files=@" + (base / "sources/note.txt").string(), "-F",
                                      "files=<" + (base / "sources/content.txt").string()});
  ASSERT_EQ(receive(upload, confine(), upload.body.size()), UploadReceiver::Outcome::done);
  EXPECT_EQ(readFile(root / "note.txt"), "note");
  EXPECT_EQ(readFile(root / "uploaded_file"), "no name");
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"note.txt", "uploaded_file"}));
}

TEST_F(Upload, ARefusedTargetStopsAtOnceAndKeepsEarlierFiles) {
  PELMAR_SKIP_ON_WINDOWS(pelmar::testing::kNoCurlUnderWine);
  writeFile(base / "sources/a.txt", "a");
  const std::string file = "files=@" + (base / "sources/a.txt").string();
  // The second target climbs out of the share. The receiver must stop there, keep first.txt and
  // never create after.txt.
  const Capture upload =
      captureCurl({"-F", "paths=first.txt", "-F", file, "-F", "paths=../outside/evil.txt", "-F",
                   file, "-F", "paths=after.txt", "-F", file});
  // With 64-byte pieces the refusal comes from feed in mid-stream, not from finish.
  EXPECT_EQ(receive(upload, confine(), 64), UploadReceiver::Outcome::refused);
  EXPECT_EQ(namesIn(root), std::set<std::string>{"first.txt"});
  EXPECT_EQ(namesIn(outside), (std::set<std::string>{"keep.txt", "inner"}));
}

TEST_F(Upload, AClientGoneHalfWayThroughAReplacementLosesNothing) {
  PELMAR_SKIP_ON_WINDOWS(pelmar::testing::kNoCurlUnderWine);
  const std::string old = randomBytes(500000, 5);
  writeFile(root / "video.mp4", old);
  writeFile(base / "sources/video.mp4", randomBytes(2000000, 6));
  writeFile(base / "sources/done.txt", "done");
  // done.txt comes first and is small, so half the body ends inside the video part.
  const Capture upload = captureCurl(
      {"-F", "paths=done.txt", "-F", "files=@" + (base / "sources/done.txt").string(), "-F",
       "paths=video.mp4", "-F", "files=@" + (base / "sources/video.mp4").string()});
  {
    UploadReceiver receiver(pelmar::multipart::boundaryFromContentType(upload.contentType).value(),
                            confine());
    const std::string_view half = std::string_view(upload.body).substr(0, upload.body.size() / 2);
    ASSERT_EQ(receiver.feed(half), UploadReceiver::Outcome::reading);
    // While the video part is open, only the two final names and a writer's temporary may exist.
    for (const std::string& name : namesIn(root)) {
      EXPECT_TRUE(name == "done.txt" || name == "video.mp4" ||
                  pelmar::changes::isUploadTemporaryName(name))
          << name;
    }
  }
  // The receiver was destroyed without finish. The half-written video is discarded, the old one
  // stays whole, and the completed done.txt stays.
  EXPECT_TRUE(readFile(root / "video.mp4") == old);
  EXPECT_EQ(readFile(root / "done.txt"), "done");
  EXPECT_EQ(namesIn(root), (std::set<std::string>{"done.txt", "video.mp4"}));
}

TEST_F(Upload, MalformedBodiesFailAndLeaveNoHalfFile) {
  writeFile(root / "a.txt", "old");
  // Hand-written bodies with boundary "b": a path-part header and a file-part header for a.txt,
  // joined into malformed variants below.
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n";
  const std::string file =
      "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\n";
  // In the first case, substr(4) drops the leading "--b" and CRLF, so the part opens under "--c"
  // instead. The length case is one byte over kMaxPathBytes.
  const std::pair<const char*, std::string> cases[] = {
      {"wrong boundary", "--c\r\n" + file.substr(4) + "new\r\n--c--\r\n"},
      {"no closing boundary", file + "new data"},
      {"path part not UTF-8", head + "a\xFF.txt\r\n" + file + "new\r\n--b--"},
      {"path part too long",
       head + std::string(UploadReceiver::kMaxPathBytes + 1, 'p') + "\r\n" + file + "new\r\n--b--"},
      {"header not UTF-8",
       "--b\r\nContent-Disposition: form-data; name=\"files\"; "
       "filename=\"\xE9\"\r\n\r\nx\r\n--b--"},
  };
  for (const auto& [name, body] : cases) {
    // 3-byte pieces split every delimiter, and the whole body tests a single feed. Each variant
    // must throw and leave a.txt alone with no temporary beside it.
    for (const std::size_t piece : {std::size_t{3}, body.size()}) {
      EXPECT_ANY_THROW(receive({"multipart/form-data; boundary=b", body}, confine(), piece))
          << name;
      EXPECT_EQ(readFile(root / "a.txt"), "old") << name;
      EXPECT_EQ(namesIn(root), std::set<std::string>{"a.txt"}) << name;
    }
  }
}

TEST_F(Upload, ConcurrentUploadsOfDifferentFilesAllLandWhole) {
  PELMAR_SKIP_ON_WINDOWS(pelmar::testing::kNoCurlUnderWine);
  // Eight receivers on separate threads each write a different file of about a megabyte, with
  // distinct sizes and seeds. Data mixed between them would show in the byte comparison.
  constexpr int kUploads = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < kUploads; ++i) {
    contents.push_back(randomBytes(1000000 + static_cast<std::size_t>(i) * 777, 10 + i));
  }
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and only reads contents, so no lock is needed. join
  // orders those writes before the checks.
  std::vector<UploadReceiver::Outcome> outcomes(kUploads, UploadReceiver::Outcome::reading);
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      const std::string body =
          "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f" +
          std::to_string(i) + ".bin\"\r\n\r\n" + contents[i] + "\r\n--b--\r\n";
      outcomes[i] = receive({"multipart/form-data; boundary=b", body}, confine(), 65536);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_EQ(outcomes[i], UploadReceiver::Outcome::done);
    EXPECT_TRUE(readFile(root / ("f" + std::to_string(i) + ".bin")) == contents[i]) << i;
  }
  // Exactly eight names in the share: no temporary is left behind.
  EXPECT_EQ(namesIn(root).size(), static_cast<std::size_t>(kUploads));
}

}  // namespace
