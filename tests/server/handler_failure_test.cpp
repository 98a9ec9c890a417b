#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace pelmar::testing {
namespace {

// The interface page is kept once read, so this file's process must never have read it from
// its usual place before: here the asset folder is missing first.
class HandlerFailure : public ServerTest {
 protected:
  void SetUp() override {
    LocalServer::setAssetRoot(outside() / "no-assets");
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    LocalServer::setAssetRoot(_savedRoot);
  }
  std::filesystem::path _savedRoot = LocalServer::assetRoot();
};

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

  std::regex errorLine(
      R"(\[ERROR\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?\t\d+:\d\d:\d\d\.\d{6}\tGET\t/\?from=test\n)");
  EXPECT_TRUE(std::regex_search(out, errorLine)) << out;
  EXPECT_EQ(out.find("[500]"), std::string::npos) << "the error line replaces the request line";
  EXPECT_NE(out.find("interface.html"), std::string::npos) << "the error follows the line";

  EXPECT_EQ(err.rfind("ERROR - ", 0), 0u) << err;
  EXPECT_NE(err.find("GET /?from=test"), std::string::npos) << err;
  EXPECT_NE(err.find("Error thrown by handler."), std::string::npos) << err;
  EXPECT_NE(err.find("interface.html"), std::string::npos) << err;

  // The server goes on, and a page that can be read again is served.
  EXPECT_EQ(get("/api/files").status, 200u);
  LocalServer::setAssetRoot(_savedRoot);
  auto page = get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_FALSE(page.body.empty());
}

}  // namespace
}  // namespace pelmar::testing
