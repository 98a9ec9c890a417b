// A local process that changes the shared folder under the server's feet: folders swapped for
// links to outside, named pipes, leftover temporary files, paths longer than the system takes.
#include "server/local_server.h"
#include "server/routes/failure_texts.h"
#include "support/change_clients.h"
#include "support/http_client.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kForbidden = "Accès interdit ou fichier absent";
constexpr std::string_view kOutsideSecret = "OUTSIDE-SECRET";

// Builds a multipart body with boundary "b": a "paths" part holding the relative path, then a
// "files" part holding the content. The boundary must match the Content-Type header that upload
// sets.
std::string uploadBody(std::string_view path, std::string_view content) {
  return "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n" + std::string(path) +
         "\r\n--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f\"\r\n\r\n" +
         std::string(content) + "\r\n--b--\r\n";
}

// Sends one file to the upload route and returns the reply without checking it, so the racing
// clients below can ignore refusals.
HttpReply upload(int port, std::string_view path, std::string_view content) {
  RequestOptions options;
  options.method = "POST";
  options.headers = {{"Content-Type", "multipart/form-data; boundary=b"}};
  options.body = uploadBody(path, content);
  return httpRequest(port, "/api/upload", options);
}

// Every entry below `folder`: its kind, and a file's content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // std::map keeps entries sorted by relative path, so two snapshots compare equal only when every
  // entry has the same kind and the same content.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const auto relative = it->path().lexically_relative(folder).string();
    // A link is tested first because directory_entry::is_directory follows links. Otherwise a link
    // to a folder would be recorded as "folder" rather than by its target text.
    if (it->is_symlink()) {
      entries[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative] = "folder";
    } else {
      entries[relative] = readFile(it->path());
    }
  }
  return entries;
}

using Tampering = ServerTest;

// Another process swaps a folder of the share and a link to a folder outside, again and
// again, while every route works on that folder: nothing outside may change or be served.
TEST_F(Tampering, AFolderSwappedForALinkNeverLeadsOutside) {
  // The outside folder holds the same names that the routes aim at, so any route that followed the
  // link would find something to read, rename, delete or create into.
  const fs::path target = outside() / "target";
  writeFile(target / "secret.txt", kOutsideSecret);
  writeFile(target / "f.txt", kOutsideSecret);
  writeFile(target / "victim.txt", kOutsideSecret);
  fs::create_directories(target / "sub");
  // The reference state: at the end, the outside folder must match it entry for entry.
  const auto before = snapshot(target);

  writeFile(root() / "race/secret.txt", "inside");
  // "swap" starts as a link to target. Each RENAME_EXCHANGE trades the names race and swap
  // atomically, so "race" keeps switching between the real folder and the link.
  fs::create_directory_symlink(target, root() / "swap");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // The swapper's own 10-second limit ends it even if done is never set. Normally done stops it
    // as soon as the clients finish.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      ::renameat2(AT_FDCWD, (root() / "race").c_str(), AT_FDCWD, (root() / "swap").c_str(),
                  RENAME_EXCHANGE);
    }
  });

  std::atomic<int> servedOutside{0};
  std::vector<std::thread> clients;
  // Each client stops after 400 requests or 3 seconds, whichever comes first.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i) {
        // A suffix such as "2-37" keeps the created names apart across clients and rounds.
        const std::string n = std::to_string(client) + "-" + std::to_string(i);
        // Rounds cycle through upload, mkdir, rename and delete; remainders 4 and 5 both download,
        // e.g. i = 10 gives 4. So two requests in six try to read.
        switch (i % 6) {
          case 0:
            upload(port, "race/up" + n + ".txt", "uploaded");
            break;
          case 1:
            postJson(port, "/api/mkdir", R"({"path":"race/sub/new)" + n + "\"}");
            break;
          case 2:
            postJson(port, "/api/rename", R"({"oldPath":"race/f.txt","newName":"g)" + n + "\"}");
            break;
          case 3:
            postJson(port, "/api/delete", R"({"path":"race/victim.txt"})");
            break;
          default:
            // Only the outside content counts as a leak; "inside" or a refusal both pass.
            if (get("/api/download?path=race/secret.txt").body == kOutsideSecret) ++servedOutside;
            break;
        }
      }
    });
  }
  for (auto& thread : clients) thread.join();
  // done is set only after every client has joined, so the swapping covers the whole client phase.
  done = true;
  swapper.join();

  EXPECT_EQ(servedOutside, 0);
  EXPECT_EQ(snapshot(target), before);
  // Nothing named "race" may appear directly under the outside folder.
  EXPECT_EQ(snapshot(outside()).count("race"), 0u);
}

// A named pipe, whether there from the start or swapped in for a file, is refused at once:
// no thread waits for a writer, and the share goes on serving.
TEST_F(Tampering, ANamedPipeNeverHoldsTheServer) {
  writeFile(root() / "a.txt", "a");
  // ASSERT, since the rest of the test is about this pipe.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const fs::path spare = root() / "spare";
    // Each round puts a regular file.txt back, then renames a fresh FIFO over it. A request for
    // file.txt can therefore meet either the file or the pipe.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      ::unlink((root() / "file.txt").c_str());  // the pipe swapped in last time
      writeFile(root() / "file.txt", "file");
      ::unlink(spare.c_str());
      ::mkfifo(spare.c_str(), 0644);
      ::rename(spare.c_str(), (root() / "file.txt").c_str());
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> unexpected{0};
  // Even requests ask for the fixed pipe, odd ones for file.txt. A thread blocked opening a FIFO
  // with no writer would hang the join below.
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&, i] {
      const HttpReply reply =
          get(i % 2 == 0 ? "/api/download?path=pipe" : "/api/download?path=file.txt");
      // A refusal counts only with both the 403 status and the exact body.
      const bool refused = reply.status == 403 && reply.body == kForbidden;
      // The file may be met while it is being written again.
      const bool file =
          i % 2 == 1 && reply.status == 200 && std::string("file").starts_with(reply.body);
      // Any other reply is unexpected. A 200 whose body is a prefix of "file", empty included, is
      // accepted for odd requests.
      if (!refused && !file) {
        ++unexpected;
      }
    });
  }
  for (auto& thread : clients) thread.join();
  done = true;
  swapper.join();
  EXPECT_EQ(unexpected, 0);
  // After the race, listing and an ordinary download must still work.
  EXPECT_EQ(get("/api/files").status, 200u);
  const HttpReply file = get("/api/download?path=a.txt");
  EXPECT_EQ(file.status, 200u);
  EXPECT_EQ(file.body, "a");
}

// What an upload in progress, or one cut short by a killed process, leaves under a name.
constexpr const char* kTemporary = ".a.txt.pelmar-upload-0123456789abcdef.part";

TEST_F(Tampering, TemporaryFilesOfUploadsAreReachedByNoRoute) {
  writeFile(root() / "docs" / kTemporary, "half");
  const std::string path = std::string("docs/") + kTemporary;
  // The name is encoded before it goes into the query string.
  EXPECT_EQ(get("/api/download?path=" + encodeQueryValue(path)).status, 403u);
  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":")" + path + "\"}").status, 403u);
  EXPECT_EQ(postJson(port, "/api/rename", R"({"oldPath":")" + path + R"(","newName":"x"})").status,
            403u);
  // Renaming a folder to the temporary name is refused too, so no route can create such a name.
  EXPECT_EQ(postJson(port, "/api/rename",
                     R"({"oldPath":"docs","newName":")" + std::string(kTemporary) + "\"}")
                .status,
            403u);
  EXPECT_EQ(upload(port, path, "over").status, 403u);
  // The temporary path is also refused as a parent folder for mkdir.
  EXPECT_EQ(postJson(port, "/api/mkdir", R"({"path":")" + path + "/x\"}").status, 403u);
  EXPECT_EQ(readFile(root() / "docs" / kTemporary), "half");
  // The fixture's changes counter stays at zero: none of the refused calls counts as a change.
  EXPECT_EQ(*changes, 0);
}

// Builds its own server instead of the fixture, so the leftovers exist before the share starts.
TEST(LeftoverUploads, AreRemovedFromTheWholeTreeWhenTheShareStarts) {
  TempDir scratch;
  const fs::path root = scratch / "share";
  writeFile(root / kTemporary, "left by a killed upload");
  // The second leftover sits two folders deep, beside a real file, to show that the sweep covers
  // the whole tree.
  writeFile(root / "renamed/since/.v.mp4.pelmar-upload-00000000000000ff.part", "left");
  writeFile(root / "renamed/since/v.mp4", "kept");
  // Left by an earlier run: written a while ago.
  for (const auto& leftover : uploadLeftovers(root)) {
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // The second argument is an empty callback.
  LocalServer server(root.string(), [] {});
  server.start();
  // waitUntil polls, so the removal may happen after start returns.
  EXPECT_TRUE(waitUntil([&] { return uploadLeftovers(root).empty(); }));
  EXPECT_EQ(readFile(root / "renamed/since/v.mp4"), "kept");
  server.stop();
}

// The folder an upload writes into is renamed meanwhile: the file lands in it under its new
// name, and nothing is left behind.
TEST_F(Tampering, AnUploadIntoAFolderRenamedMeanwhileLeavesNoTemporaryFile) {
  fs::create_directories(root() / "dir");
  // 1 << 20 = 1048576 bytes, sent in two halves with the folder renamed in between.
  const std::string body = uploadBody("dir/big.bin", std::string(1 << 20, 'x'));
  // A raw socket rather than httpRequest, so the request can be sent in two pieces with a rename
  // between them.
  const std::string head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A 20-second receive timeout ends the read loop if the server never answers.
  const timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const auto sendAll = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE. sendAll then
      // stops quietly, and the reply check reports the failure.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  };
  // The head plus the first 524288 bytes of the body.
  const std::string first = head + body.substr(0, body.size() / 2);
  sendAll(first);
  // Half of the file has been sent: once it is stored, the folder goes.
  std::this_thread::sleep_for(300ms);
  fs::rename(root() / "dir", root() / "moved");
  sendAll(std::string_view(body).substr(body.size() / 2));
  std::string reply;
  char buffer[4096];
  // Reads until the server closes the connection (Connection: close) or the timeout expires.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // rfind with position 0 tests for a prefix: the reply must start with a 200 status line.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_TRUE(uploadLeftovers(root()).empty());
  EXPECT_EQ(fs::file_size(root() / "moved/big.bin"), std::size_t{1} << 20);
  EXPECT_FALSE(fs::exists(root() / "dir"));
}

TEST_F(Tampering, PathsBeyondTheSystemsLimitsAreRefused) {
  const std::string name200(200, 'n');
  // 4080 bytes in all with the root's own path: just under the limit of 4096 with its NUL.
  const std::size_t rootLength = root().string().size() + 1;
  std::string chain;
  // Adds 200-byte names while two more, with their separators, would still fit. With a 30-byte
  // root, rootLength is 31 and the loop stops at 19 names, 3818 bytes.
  while (rootLength + chain.size() + 2 * (name200.size() + 1) < 4080) {
    chain += (chain.empty() ? "" : "/") + name200;
  }
  // The filler brings the total to exactly 4080. In that example it is 4080 − 31 − 3818 − 1 = 230
  // 'e's, still under the 255-byte name limit.
  chain += "/" + std::string(4080 - rootLength - chain.size() - 1, 'e');
  ASSERT_EQ(rootLength + chain.size(), 4080u);
  // The one accepted call: mkdir creates the whole chain of folders.
  ASSERT_EQ(postJson(port, "/api/mkdir", R"({"path":")" + chain + "\"}").status, 200u);
  const std::string top = chain.substr(0, name200.size());
  const std::pair<const char*, std::function<HttpReply()>> cases[] = {
      {"a name of 256 bytes",
       [&] {
         // One name of 256 bytes, one byte past the usual 255-byte limit for a single name.
         return postJson(port, "/api/mkdir", R"({"path":")" + std::string(256, 'a') + "\"}");
       }},
      {"a whole path past 4096 bytes",
       [&] {
         // Two more 200-byte names add 402 bytes, giving 4482 in all.
         return postJson(port, "/api/mkdir",
                         R"({"path":")" + chain + "/" + name200 + "/" + name200 + "\"}");
       }},
      {"a folder renamed so that what is inside it grows past the limit",
       [&] {
         // Renaming the 200-byte top folder to 255 bytes adds 55 bytes to every path inside,
         // taking the deepest to 4135.
         return postJson(
             port, "/api/rename",
             R"({"oldPath":")" + top + R"(","newName":")" + std::string(255, 'r') + "\"}");
       }},
      {"an upload whose path is too long",
       [&] { return upload(port, chain + "/" + name200 + "/" + name200, "x"); }},
  };
  for (const auto& [what, send] : cases) {
    const HttpReply reply = send();
    EXPECT_EQ(reply.status, 400u) << what;
    EXPECT_EQ(reply.body, "Chemin trop long.") << what;
  }
  // The top folder keeps its name, so the refused rename changed nothing.
  EXPECT_TRUE(fs::is_directory(root() / top));
  // Only the successful mkdir is counted.
  EXPECT_EQ(*changes, 1);
}

TEST_F(Tampering, FailuresTheUserCanMendAreToldInFrench) {
  writeFile(root() / "a.txt", "a");
  writeFile(root() / "b.txt", "b");
  // Renaming onto a name already in use.
  const HttpReply taken = postJson(port, "/api/rename", R"({"oldPath":"a.txt","newName":"b.txt"})");
  EXPECT_EQ(taken.status, 500u);
  EXPECT_EQ(taken.body, "Un élément porte déjà ce nom.");
  // The existing file keeps its content.
  EXPECT_EQ(readFile(root() / "b.txt"), "b");

  fs::create_directories(root() / "locked");
  // Read and search only, no write permission for the owner.
  fs::permissions(root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // The skip comes after the rename check, so that half still runs as root.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, a folder without write permission is still writable";
  }
  const std::string refused = "Modification refusée : le dossier n'est pas accessible en écriture.";
  const HttpReply made = postJson(port, "/api/mkdir", R"({"path":"locked/new"})");
  EXPECT_EQ(made.status, 500u);
  EXPECT_EQ(made.body, refused);
  const HttpReply stored = upload(port, "locked/new.txt", "data");
  EXPECT_EQ(stored.status, 500u);
  EXPECT_EQ(stored.body, refused);
}

// A full disk cannot be made cheaply everywhere: the texts are checked on the errors that
// the system gives for it.
TEST(FailureTexts, NameTheCaseForTheErrorsThatTheUserCanMend) {
  // Two errors share each text, and each pair is checked separately.
  const std::pair<int, const char*> cases[] = {
      {EEXIST, "Un élément porte déjà ce nom."},
      {ENOTEMPTY, "Un élément porte déjà ce nom."},
      {ENOSPC, "Espace disque insuffisant."},
      {EDQUOT, "Espace disque insuffisant."},
      {EACCES, "Modification refusée : le dossier n'est pas accessible en écriture."},
      {EROFS, "Modification refusée : le dossier n'est pas accessible en écriture."},
  };
  for (const auto& [error, text] : cases) {
    const auto found = web::userFailureText(std::error_code(error, std::generic_category()));
    ASSERT_TRUE(found.has_value()) << error;
    EXPECT_EQ(*found, text);
    // The same number under system_category must give the same text as under generic_category.
    EXPECT_EQ(web::userFailureText(std::error_code(error, std::system_category())), found);
  }
  // Errors outside the list, here EIO, and an empty error_code give no text.
  EXPECT_FALSE(web::userFailureText(std::error_code(EIO, std::generic_category())).has_value());
  EXPECT_FALSE(web::userFailureText({}).has_value());
}

}  // namespace
}  // namespace pelmar::testing

#endif
