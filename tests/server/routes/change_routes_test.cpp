/*
 * Exercises the mkdir, rename, delete and upload routes of a running LocalServer through the
 * ServerTest fixture, which supplies a share root, a folder outside it, a port, a change counter
 * and helpers for posting requests. Each test posts requests and then checks the reply status and
 * body, the files below the root and outside it, the count in *changes, and what WebSocket clients
 * receive. Refused or failing requests must leave the disk, the counter and the sockets as they
 * were. Every accepted change, even one that finds nothing to act on, bumps the counter and sends
 * one "refresh" to each client before its reply goes out. A last test checks the activity reports
 * a LocalServer passes to its setOnActivity callback.
 */
#include "server/routes/change_routes.h"
#include "server/files/path_mapping.h"

#include "support/change_clients.h"
#include "support/platform_skips.h"
#include "support/server_fixture.h"
#include "support/ws_client.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// The system's wording of an error; on Windows its own, which any text matches here.
std::string osMessage(int error) {
#ifdef _WIN32
  static_cast<void>(error);
  // An empty text makes the failure cases that use it check only that the body is not empty, since
  // the refusal test treats an empty expected text as "any message".
  return "";
#else
  // generic_category gives the POSIX wording for an errno value, and the cases compare it with the
  // whole reply body, so the server must send that wording unchanged.
  return std::generic_category().message(error);
#endif
}

// A share with a little content, a folder beside it that nothing may reach, and a link
// inside the share that leads there.
// One successful request of each route, in an order that can be repeated.
const std::pair<const char*, const char*> kChangeRequests[] = {
    {"/api/mkdir", R"({"path":"new"})"},
    {"/api/rename", R"({"oldPath":"new","newName":"newer"})"},
    {"/api/upload",
     "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\nnewer/f.txt\r\n"
     "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f.txt\"\r\n\r\nf\r\n"
     "--b--\r\n"},
    {"/api/delete", R"({"path":"newer"})"},
};

// Only the upload request is multipart, and boundary "b" must match the "--b" delimiters written
// in kChangeRequests; changing one means changing the other.
std::string contentTypeOf(std::string_view route) {
  return route == "/api/upload" ? "multipart/form-data; boundary=b" : "application/json";
}

// Each test starts with docs/a.txt, docs/sub/inner.txt and keep.txt in the share, and
// secret/secret.txt outside it.
class ChangeRoutes : public ServerTest {
 protected:
  // The base SetUp runs first, before any file is written; the link is made only where
  // canMakeLinks() allows, so cases that need it are skipped elsewhere.
  void SetUp() override {
    ServerTest::SetUp();
    writeFile(root() / "docs/a.txt", "a");
    writeFile(root() / "docs/sub/inner.txt", "inner");
    writeFile(root() / "keep.txt", "keep");
    writeFile(outside() / "secret/secret.txt", "secret");
    // escape points at outside()/secret, so any route that followed it would reach secret.txt; the
    // refusal cases that name escape rely on it.
    if (canMakeLinks()) fs::create_directory_symlink(outside() / "secret", root() / "escape");
  }

  // Compares both names and contents, so a rename, a delete or an overwrite of secret.txt all fail
  // the check.
  void expectOutsideUntouched() {
    EXPECT_EQ(filesBelow(outside() / "secret"), (Files{{"secret.txt", "secret"}}));
  }
};

// Every case runs against the same starting tree and is compared with the snapshot taken first, so
// the first case that changes anything is the one named by the trace.
TEST_F(ChangeRoutes, RefusalsAndFailuresChangeNothingAndBroadcastNothing) {
  BareWebSocket ws(port);
  // Waits until the server has registered the socket, so that a later silent socket really means
  // that nothing was broadcast.
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  const Files before = filesBelow(root());

  // status is the exact HTTP code; text is the exact body, or empty to accept any non-empty body,
  // as parse and type failures may be worded in any way.
  struct Case {
    const char* route;
    std::string body;
    unsigned status;
    std::string text;
  } cases[] = {
      {"/api/mkdir", "{}", 400, "Chemin manquant"},
      {"/api/mkdir", R"({"path":null})", 400, "Chemin manquant"},
      {"/api/mkdir", R"({"path":" \t "})", 400, "Chemin manquant"},
      {"/api/mkdir", R"({"path":"../x"})", 403, "Accès interdit ou fichier absent"},
      {"/api/mkdir", R"({"path":"docs/../../x"})", 403, "Accès interdit ou fichier absent"},
      {"/api/mkdir", R"({"path":"escape/new"})", 403, "Accès interdit ou fichier absent"},
      {"/api/mkdir", R"({"path":"keep.txt/sub"})", 500, osMessage(ENOTDIR)},
      // An empty text: any short description of the parse failure will do.
      {"/api/mkdir", "not json", 500, ""},
      {"/api/mkdir", R"(["path"])", 500, ""},
      {"/api/mkdir", R"({"path":5})", 500, ""},
      {"/api/mkdir", "{\"path\":\"No\xEBl\"}", 500, ""},  // Latin-1 bytes labelled as nothing
      {"/api/rename", R"({"newName":"b.txt"})", 400, "Paramètres invalides"},
      {"/api/rename", R"({"oldPath":"docs/a.txt"})", 400, "Paramètres invalides"},
      {"/api/rename", R"({"oldPath":"docs/a.txt","newName":null})", 400, "Paramètres invalides"},
      {"/api/rename", R"({"oldPath":"docs/a.txt","newName":"  "})", 400, "Paramètres invalides"},
      {"/api/rename", R"({"oldPath":"../secret/secret.txt","newName":"s.txt"})", 403,
       "Accès interdit ou fichier absent"},
      {"/api/rename", R"({"oldPath":"escape/secret.txt","newName":"s.txt"})", 403,
       "Accès interdit ou fichier absent"},
      {"/api/rename", R"({"oldPath":"docs/a.txt","newName":"../../a.txt"})", 403,
       "Accès interdit ou fichier absent"},
      {"/api/rename", R"({"oldPath":"docs/a.txt","newName":"sub"})", 500,
       "Un élément porte déjà ce nom."},
      {"/api/rename", R"({"oldPath":"docs/a.txt","newName":"none/b.txt"})", 500, osMessage(ENOENT)},
      {"/api/rename", R"({"oldPath":1,"newName":"x"})", 500, ""},
      {"/api/delete", "{}", 400, "Chemin manquant"},
      {"/api/delete", R"({"path":""})", 400, "Chemin manquant"},
      {"/api/delete", R"({"path":"  "})", 400, "Chemin manquant"},
      {"/api/delete", R"({"path":"../secret/secret.txt"})", 403,
       "Accès interdit ou fichier absent"},
      {"/api/delete", R"({"path":"escape"})", 403, "Accès interdit ou fichier absent"},
      {"/api/delete", R"({"path":"escape/secret.txt"})", 403, "Accès interdit ou fichier absent"},
      // The shared root itself is not an entry: one request must not take the whole share.
      {"/api/delete", R"({"path":"/"})", 403, "Accès interdit ou fichier absent"},
      {"/api/delete", R"({"path":"docs/.."})", 403, "Accès interdit ou fichier absent"},
      {"/api/rename", R"({"oldPath":"","newName":"renamed"})", 403,
       "Accès interdit ou fichier absent"},
      {"/api/delete", R"({"path":true})", 500, ""},
      {"/api/delete", "", 500, ""},
  };
  for (const auto& c : cases) {
    // Without the link these cases say nothing about following it, so they are skipped rather than
    // given another expected outcome.
    if (!canMakeLinks() && c.body.find("escape") != std::string::npos) continue;
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const HttpReply reply = postJson(port, c.route, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.text.empty()) {
      EXPECT_FALSE(reply.body.empty()) << "a failure says what went wrong";
    } else {
      EXPECT_EQ(reply.body, c.text);
    }
    // The share's local path must never appear in a reply, not even inside a system error message.
    EXPECT_EQ(reply.body.find(root().string()), std::string::npos) << "no local path leaks";
    // Checked after every case rather than once at the end, so a change is tied to the request
    // that made it.
    EXPECT_EQ(filesBelow(root()), before);
  }
  // The ../x cases must have created x neither in the share nor in the outside folder.
  EXPECT_FALSE(fs::exists(root() / "x"));
  EXPECT_FALSE(fs::exists(outside() / "x"));
  expectOutsideUntouched();
  // No refused or failed request counts as a change.
  EXPECT_EQ(*changes, 0);
  // Nothing has read the socket, so a refresh sent by any earlier failure would still be waiting
  // and would show up within these 300 ms.
  EXPECT_FALSE(ws.readable(std::chrono::milliseconds(300))) << "no refresh after a failure";
}

// The repeated path and the existing docs folder both succeed with their own refresh, which is why
// four requests count four changes.
TEST_F(ChangeRoutes, MkdirCreatesEveryMissingFolderAndAcceptsAnExistingOne) {
  WsClient ws(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  // "\\p\\q" uses backslashes; the route reads them as separators, with a leading one meaning the
  // share root, so it ends as p/q.
  for (const char* path : {"x/y/z", "x/y/z", "\\p\\q", "docs"}) {
    SCOPED_TRACE(path);
    const boost::json::object body{{"path", path}};
    const HttpReply reply = postJson(port, "/api/mkdir", boost::json::serialize(body));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // next() returns empty when no frame comes, which stops the loop at the first request that
    // sent no refresh.
    const auto message = ws.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "refresh");
  }
  EXPECT_TRUE(fs::is_directory(root() / "x/y/z"));
  EXPECT_TRUE(fs::is_directory(root() / "p/q"));
  EXPECT_EQ(*changes, 4);
}

// The body is decoded from the charset named in Content-Type before JSON parsing. An unknown
// charset and an empty type must both still parse, as their expected folder is the body's text
// unchanged.
TEST_F(ChangeRoutes, JsonBodiesAreReadInTheCharsetTheyAreLabelledWith) {
  using namespace std::string_literals;
  struct Case {
    std::string contentType;
    std::string body;
    std::string folder;  // UTF-8
  } cases[] = {
      {"application/json; charset=ISO-8859-1", "{\"path\":\"No\xEBl\"}", "No\xC3\xABl"},
      {"text/plain;charset=\"windows-1252\"", "{\"path\":\"\x80uro\"}", "\xE2\x82\xACuro"},
      {"application/json; charset=utf-16le",
       "{\0\"\0p\0a\0t\0h\0\"\0:\0\"\0\xE9\0t\0\xE9\0\"\0}\0"s, "\xC3\xA9t\xC3\xA9"},
      {"application/json; charset=klingon", "{\"path\":\"\xC3\xA0 faire\"}", "\xC3\xA0 faire"},
      {"", "{\"path\":\"sans type\"}", "sans type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    // Each case sends its own Content-Type value in place of the JSON one.
    const HttpReply reply = postJson(port, "/api/mkdir", c.body, {{"Content-Type", c.contentType}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_TRUE(fs::is_directory(root() / paths::fromUtf8(c.folder)));
  }
}

TEST_F(ChangeRoutes, RenameKeepsTheParentAndTrimsTheNewName) {
  // newName is joined to oldPath's parent after trimming, including the no-break space and tab in
  // the third case; gone must be absent and present must exist afterwards.
  struct Case {
    const char* oldPath;
    const char* newName;
    const char* gone;
    const char* present;
  } cases[] = {
      {"docs/a.txt", " b.txt ", "docs/a.txt", "docs/b.txt"},
      {"\\docs\\b.txt", "sub/c.txt", "docs/b.txt", "docs/sub/c.txt"},  // into a subfolder
      {"docs/sub", "\u00A0Photos\t", "docs/sub", "docs/Photos/c.txt"},
      {"keep.txt", "kept.txt", "keep.txt", "kept.txt"},
  };
  // The cases run in order on one tree, each starting from where the previous one left it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oldPath) + " -> " + c.newName);
    const boost::json::object body{{"oldPath", c.oldPath}, {"newName", c.newName}};
    const HttpReply reply = postJson(port, "/api/rename", boost::json::serialize(body));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    EXPECT_FALSE(fs::exists(root() / c.gone));
    EXPECT_TRUE(fs::exists(root() / c.present));
  }
  // Traced: docs/a.txt became docs/b.txt, then docs/sub/c.txt, and renaming docs/sub to Photos
  // carried both c.txt (content a) and inner.txt along.
  EXPECT_EQ(filesBelow(root()), (Files{{"docs/Photos/c.txt", "a"},
                                       {"docs/Photos/inner.txt", "inner"},
                                       {"kept.txt", "keep"}}));
  EXPECT_EQ(*changes, 4);
}

// A missing source, a missing folder chain, a missing file and a path through a file are not
// errors here: each replies ok, counts a change and broadcasts.
TEST_F(ChangeRoutes, RenamingOrDeletingWhatIsNotThereSucceedsAndBroadcasts) {
  WsClient ws(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  const Files before = filesBelow(root());
  const std::pair<const char*, const char*> requests[] = {
      {"/api/rename", R"({"oldPath":"nothing.txt","newName":"other.txt"})"},
      {"/api/rename", R"({"oldPath":"no/such/folder","newName":"x"})"},
      {"/api/delete", R"({"path":"nothing.txt"})"},
      {"/api/delete", R"({"path":"docs/a.txt/below"})"},
  };
  for (const auto& [route, body] : requests) {
    SCOPED_TRACE(body);
    const HttpReply reply = postJson(port, route, body);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    const auto message = ws.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "refresh");
  }
  // The disk is unchanged even though all four requests were counted as changes.
  EXPECT_EQ(filesBelow(root()), before);
  EXPECT_EQ(*changes, 4);
}

// Twenty files spread over four subfolders, plus an empty nested chain, make an album folder that
// one request must remove entirely.
TEST_F(ChangeRoutes, DeleteRemovesAFileOrAWholeFolder) {
  for (int i = 0; i < 20; ++i) {
    // i % 4 puts five files in each of d0 to d3; for example f6 goes to d2.
    writeFile(root() / "album" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)), "x");
  }
  fs::create_directories(root() / "album/empty/deeper");

  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"album"})").status, 200u);
  // A leading slash is read from the share root, like the other paths.
  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"/docs/a.txt"})").status, 200u);
  EXPECT_FALSE(fs::exists(root() / "album"));
  EXPECT_EQ(filesBelow(root()), (Files{{"docs/sub/inner.txt", "inner"}, {"keep.txt", "keep"}}));
  // Two requests give two changes, however many entries the first one removed.
  EXPECT_EQ(*changes, 2);
}

// trip holds a link to a folder and, one level down, a link to a file, both pointing outside;
// deleting trip must remove the links themselves and not what they lead to.
TEST_F(ChangeRoutes, DeletingAFolderNeverFollowsALinkOutOfIt) {
  if (!canMakeLinks()) GTEST_SKIP() << kNoLinksUnderWine;
  fs::create_directories(root() / "trip/inner");
  fs::create_directory_symlink(outside() / "secret", root() / "trip/folder-link");
  fs::create_symlink(outside() / "secret/secret.txt", root() / "trip/inner/file-link");

  const HttpReply reply = postJson(port, "/api/delete", R"({"path":"trip"})");
  EXPECT_EQ(reply.status, 200u) << reply.body;
  // symlink_status does not follow links, so even a dangling link left at trip would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "trip")));
  expectOutsideUntouched();
}

// Each change route is first posted with every foreign Origin and must be refused, then posted
// once more with either the share's own Origin or none and must succeed.
TEST_F(ChangeRoutes, APostFromAnotherSiteIsRefusedAndTheSameWithoutOriginIsAccepted) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  // mkdir and delete use plain-text and form content types and are still accepted in the second
  // pass, so in the first pass it is the Origin and not the type that refuses them.
  struct Request {
    const char* route;
    const char* body;
    const char* contentType;
  } requests[] = {
      {"/api/mkdir", R"({"path":"made"})", "text/plain"},
      {"/api/rename", R"({"oldPath":"keep.txt","newName":"moved.txt"})", "application/json"},
      {"/api/delete", R"({"path":"docs"})", "application/x-www-form-urlencoded"},
      {"/api/upload",
       "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"up.txt\"\r\n\r\n"
       "up\r\n--b--\r\n",
       "multipart/form-data; boundary=b"},
  };
  // Besides an unrelated site and the literal null, each entry differs from own in one part: the
  // scheme, the port, or the host name, although localhost reaches the same server.
  const std::string others[] = {"http://evil.example", "null",
                                "https://127.0.0.1:" + std::to_string(port), "http://127.0.0.1:1",
                                "http://localhost:" + std::to_string(port)};
  const Files before = filesBelow(root());
  for (const auto& r : requests) {
    for (const std::string& origin : others) {
      SCOPED_TRACE(std::string(r.route) + " from " + origin);
      const HttpReply reply =
          rawPost(port, r.route, r.body, {{"Content-Type", r.contentType}, {"Origin", origin}});
      EXPECT_EQ(reply.status, 403u);
      EXPECT_EQ(reply.body, "Requête refusée : elle vient d'un autre site");
    }
  }
  EXPECT_EQ(filesBelow(root()), before);
  EXPECT_FALSE(fs::exists(root() / "made"));
  // No refused request reached the disk or the counter.
  EXPECT_EQ(*changes, 0);

  // The share's own page, and clients that send no Origin at all.
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    const auto& r = requests[i];
    SCOPED_TRACE(r.route);
    HeaderList headers = {{"Content-Type", r.contentType}};
    // Even indexes (mkdir, delete) carry the share's own Origin and odd ones (rename, upload)
    // carry none, so both accepted forms are covered.
    if (i % 2 == 0) headers.emplace_back("Origin", own);
    const HttpReply reply = rawPost(port, r.route, r.body, headers);
    EXPECT_EQ(reply.status, 200u) << reply.body;
  }
  // After the four requests keep.txt is now moved.txt, docs is gone with its contents, up.txt sits
  // at the root, and made is an empty folder, which the file list does not include.
  EXPECT_EQ(filesBelow(root()), (Files{{"moved.txt", "keep"}, {"up.txt", "up"}}));
  EXPECT_TRUE(fs::is_directory(root() / "made"));
  EXPECT_EQ(*changes, 4);
}

// Two clients and four changes: the counter must have moved before each reply, and each client
// gets exactly one refresh per change.
TEST_F(ChangeRoutes, EveryChangeReachesEachClientOnceAndTheWindowBeforeTheReply) {
  WsClient first(port);
  WsClient second(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
  int expectedChanges = 0;
  // The requests build on each other: rename needs the folder mkdir made, upload writes into it
  // and delete removes it, so the run leaves the tree as it found it.
  for (const auto& [route, body] : kChangeRequests) {
    SCOPED_TRACE(route);
    const HttpReply reply = rawPost(port, route, body, {{"Content-Type", contentTypeOf(route)}});
    ASSERT_EQ(reply.status, 200u) << reply.body;
    ++expectedChanges;
    EXPECT_EQ(*changes, expectedChanges) << "onChanged runs before the reply leaves";
    for (WsClient* client : {&first, &second}) {
      const auto message = client->next();
      ASSERT_TRUE(message);
      EXPECT_EQ(message->text, "refresh");
    }
  }
  // 300 ms of silence on each socket shows that no change was announced twice.
  EXPECT_TRUE(first.silentFor(std::chrono::milliseconds(300))) << "one refresh per change";
  EXPECT_TRUE(second.silentFor(std::chrono::milliseconds(300)));
}

// A client must be able to trust that, once its change is answered, every other client has
// already been told: the notice is on the socket before the reply leaves.
TEST_F(ChangeRoutes, RefreshIsAlreadyThereWhenTheReplyArrives) {
  // readable() is called with no timeout right after the reply, unlike the 300 ms wait in the
  // refusal test, so the refresh has to be on the socket already.
  BareWebSocket ws(port);
  ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
  // Because the four requests restore the starting tree, the round can be repeated twenty times to
  // make a late refresh show up.
  for (int round = 0; round < 20; ++round) {
    for (const auto& [route, body] : kChangeRequests) {
      SCOPED_TRACE(route);
      const HttpReply reply = rawPost(port, route, body, {{"Content-Type", contentTypeOf(route)}});
      ASSERT_EQ(reply.status, 200u) << reply.body;
      EXPECT_TRUE(ws.readable()) << "refresh must already be waiting when the reply arrives";
      EXPECT_EQ(ws.nextText(), "refresh");
    }
  }
}

}  // namespace
}  // namespace pelmar::testing

namespace pelmar::testing {

// What the window hears of each change that a client makes: its kind, its paths and the
// client's address; refusals say nothing.
TEST(ChangeActivity, EachChangeIsToldWithItsPathsAndTheClientsAddress) {
  // The upload is sent with curl, so the test is skipped where that cannot run.
  PELMAR_SKIP_ON_WINDOWS(kNoCurlUnderWine);
  TempDir scratch;
  writeFile(scratch / "share/docs/a.txt", "a");
  writeFile(scratch / "photo.jpg", "jpeg");
  std::mutex mutex;
  std::vector<Activity> heard;
  // A LocalServer of its own on a scratch share, with a change callback that does nothing, so that
  // only the activity callback is observed.
  LocalServer server((scratch / "share").string(), [] {});
  // The callback may run on a server thread, so each push is guarded by the mutex.
  server.setOnActivity([&](const Activity& activity) {
    std::lock_guard lock(mutex);
    heard.push_back(activity);
  });
  const int port = server.start();

  // Two upload parts carry the same photo under two paths; they must come out as a single received
  // activity that lists both paths in order.
  const std::string photo = "files=@" + (scratch / "photo.jpg").string();
  EXPECT_EQ(curlPost(port, "/api/upload",
                     {"-F", "paths=2024/photo.jpg", "-F", photo, "-F", "paths=2024/copie.jpg", "-F",
                      photo})
                .status,
            200u);
  EXPECT_EQ(postJson(port, "/api/rename", R"({"oldPath":"docs/a.txt","newName":"b.txt"})").status,
            200u);
  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"docs/b.txt"})").status, 200u);
  EXPECT_EQ(postJson(port, "/api/mkdir", R"({"path":"vide"})").status, 200u);
  // This one is refused with 403, so it must add nothing to heard.
  EXPECT_EQ(postJson(port, "/api/delete", R"({"path":"../photo.jpg"})").status, 403u);
  // The server is stopped before heard is read, so no request is still in flight.
  server.stop();

  using Kind = Activity::Kind;
  // Four accepted requests give four activities: rename gives the old and the new path, while
  // delete and mkdir give one path each.
  const std::vector<std::pair<Kind, std::vector<std::string>>> expected{
      {Kind::received, {"2024/photo.jpg", "2024/copie.jpg"}},
      {Kind::renamed, {"docs/a.txt", "docs/b.txt"}},
      {Kind::deleted, {"docs/b.txt"}},
      {Kind::folderMade, {"vide"}}};
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].kind, expected[i].first);
    EXPECT_EQ(heard[i].paths, expected[i].second);
    // The client field holds the address alone, without a port.
    EXPECT_EQ(heard[i].client, "127.0.0.1");
  }
}

}  // namespace pelmar::testing
