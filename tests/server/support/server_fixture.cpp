/*
 * Starts a LocalServer on a fresh share folder before each test, counting its change notices, and
 * stops it afterwards.
 */
#include "support/server_fixture.h"

namespace pelmar::testing {

void ServerTest::SetUp() {
  std::filesystem::create_directories(root());
  server = std::make_unique<LocalServer>(root().string(), [changes = changes] { ++*changes; });
  port = server->start();
  ASSERT_GT(port, 0);
}

void ServerTest::TearDown() {
  if (server) server->stop();
  server.reset();
}

}  // namespace pelmar::testing
