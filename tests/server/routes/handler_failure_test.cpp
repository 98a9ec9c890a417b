/*
 * Checks how LocalServer answers when a route handler fails: by throwing at once, after offload,
 * or inside readBody, or by returning without a reply, directly or after offload. The fixture
 * builds its own server whose asset root lacks the interface page, and gives it the share routes
 * plus these test handlers as GET routes; replaceRoutes is called before start. Each failure must
 * give a plain 500, an [ERROR] line on stdout and an error report on stderr, and must leave both
 * the server and the connection usable.
 */
#include "support/server_fixture.h"

#include "server/routes/routes.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace pelmar::testing {
namespace {

// A server whose interface page is missing at first, and whose route table holds handlers
// that fail in every way a handler can.
class HandlerFailure : public ServerTest {
 protected:
  // ServerTest::SetUp is not called; the root, the server and the port are made here so that the
  // asset root and the routes can be set before start.
  void SetUp() override {
    std::filesystem::create_directories(root());
    server = std::make_unique<LocalServer>(root().string(), [] {});
    server->setAssetRoot(assets());
    // The share routes are kept so that / and /api/files still work, and the test routes are
    // appended after them.
    std::vector<web::Route> routes = web::shareRoutes();
    auto add = [&](const char* path, web::RouteHandler handler) {
      routes.push_back({"GET", path, std::move(handler)});
    };
    add("/ok",
        [](const auto& exchange) { exchange->sendJson(boost::beast::http::status::ok, "1"); });
    add("/throws", [](const auto&) { throw std::runtime_error("thrown at once"); });
    add("/throws-later", [](const auto& exchange) {
      // The second function runs once the first one's work is done, so this throw comes from that
      // completion and not from the handler call itself.
      exchange->offload([] {},
                        [exchange](const std::exception_ptr&) {
                          throw std::runtime_error("thrown after the file-system work");
                        });
    });
    add("/throws-reading", [](const auto& exchange) {
      exchange->readBody([exchange](boost::system::error_code, const std::string&) {
        throw std::runtime_error("thrown with the body");
      });
    });
    // Returns without replying, so the server itself must notice that the exchange was dropped and
    // answer 500.
    add("/drops", [](const auto&) {});
    add("/drops-later", [](const auto& exchange) {
      exchange->offload([] {}, [exchange](const std::exception_ptr&) {});
    });
    server->replaceRoutes(std::move(routes));
    port = server->start();
    ASSERT_GT(port, 0);
  }

  // It lies outside the share and starts empty, so the interface page is missing until a test
  // writes it.
  std::filesystem::path assets() const { return outside() / "assets-folder"; }
};

// The missing interface.html makes / fail; both output streams are captured around that one
// request.
TEST_F(HandlerFailure, FailureGivesTheGeneric500AndBothReports) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto reply = get("/?from=test");
  auto out = ::testing::internal::GetCapturedStdout();
  auto err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, "Internal Server Error");
  EXPECT_EQ(reply.header("Content-Type"), "text/plain");
  EXPECT_EQ(reply.header("X-Frame-Options"), "SAMEORIGIN");

  // An [ERROR] line whose first time field has 3 or 6 fraction digits and whose second has 6,
  // followed by tab-separated method and target ending the line.
  std::regex errorLine(
      R"(\[ERROR\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?\t\d+:\d\d:\d\d\.\d{6}\tGET\t/\?from=test\n)");
  EXPECT_TRUE(std::regex_search(out, errorLine)) << out;
  EXPECT_EQ(out.find("[500]"), std::string::npos) << "the error line replaces the request line";
  EXPECT_NE(out.find("interface.html"), std::string::npos) << "the error follows the line";

  // rfind at position 0 checks that stderr begins with the prefix.
  EXPECT_EQ(err.rfind("ERROR - ", 0), 0u) << err;
  EXPECT_NE(err.find("GET /?from=test"), std::string::npos) << err;
  EXPECT_NE(err.find("Error thrown by handler."), std::string::npos) << err;
  EXPECT_NE(err.find("interface.html"), std::string::npos) << err;

  // The server goes on, and a page that failed to be read is read again by the next request.
  EXPECT_EQ(get("/api/files").status, 200u);
  // The page is written only after the failure, and the next / must serve it, so the failed load
  // was not kept.
  writeFile(assets() / "assets" / "interface.html", "<p>page</p>");
  auto page = get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<p>page</p>");
}

// Each failing handler is tried with GET and with HEAD, pipelined before a request to /ok on the
// same connection.
TEST_F(HandlerFailure, AHandlerThatThrowsOrLetsGoWithoutAReplyGivesThe500) {
  struct Row {
    const char* target;
    const char* reported;  // what the error report names
  } rows[] = {
      {"/throws", "thrown at once"},
      {"/throws-later", "thrown after the file-system work"},
      {"/throws-reading", "thrown with the body"},
      {"/drops", "the handler ended without a reply"},
      {"/drops-later", "the handler ended without a reply"},
  };
  for (const auto& row : rows) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + row.target);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      // Two requests on one connection: the failed one is answered and the next one served.
      const std::string raw = rawExchange(port, std::string(method) + " " + row.target +
                                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                                    "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                    "Connection: close\r\n\r\n");
      const std::string out = ::testing::internal::GetCapturedStdout();
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(raw.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << raw;
      const bool head = std::string_view(method) == "HEAD";
      // A HEAD reply has no body, so the 500 text must appear only for GET.
      EXPECT_EQ(raw.find("\r\n\r\nInternal Server Error") != std::string::npos, !head) << raw;
      // /ok answers "1", so ending with it proves the failed request did not close the connection.
      EXPECT_TRUE(raw.ends_with("\r\n\r\n1")) << "the connection goes on: " << raw;
      EXPECT_NE(out.find(std::string("[ERROR] ")), std::string::npos) << out;
      EXPECT_NE(err.find(row.reported), std::string::npos) << err;
      EXPECT_NE(err.find("Error thrown by handler."), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace pelmar::testing
