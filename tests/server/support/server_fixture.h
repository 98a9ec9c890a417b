#pragma once

#include "server/local_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace pelmar::testing {

// A running LocalServer on a port chosen by the system, sharing a fresh folder. The shared
// root is `share/` inside a scratch folder, so that tests can put files beside it that the
// server must never reach.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root() const { return _scratch / "share"; }
  std::filesystem::path outside() const { return _scratch.path(); }

  HttpReply get(std::string_view target) { return httpGet(port, target); }
  HttpReply request(std::string_view method, std::string_view target) {
    RequestOptions options;
    options.method = std::string(method);
    return httpRequest(port, target, options);
  }

  TempDir _scratch;
  std::unique_ptr<LocalServer> server;
  int port = 0;
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
};

}  // namespace pelmar::testing
