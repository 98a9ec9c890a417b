#include "support/platform_skips.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

// A download cut half-way, as when a phone leaves the Wi-Fi, resumed by an ordinary client.
// The shared file is sparse and the kept half is a prefix written the same way, so the test
// costs only the half that curl writes.
TEST_F(ServerTest, CurlResumesAGigabyteFileFromItsMiddle) {
  PELMAR_SKIP_ON_WINDOWS(kNoCurlDownloadUnderWine);
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  constexpr std::uint64_t kSize = 1ull << 30;
  constexpr std::uint64_t kKept = (kSize / 2) + 12345;  // not on a block boundary
  const fs::path source = root() / "films" / "holiday.mkv";
  writeMarkedSparseFile(source, kSize);
  const fs::path partial = outside() / "holiday.mkv";
  writeMarkedSparseFile(partial, kKept);
  const fs::path headers = outside() / "headers.txt";

  const std::string command = "curl --silent --show-error --fail -C - -o '" + partial.string() +
                              "' -D '" + headers.string() +
                              "' 'http://127.0.0.1:" + std::to_string(port) +
                              "/api/download?path=films/holiday.mkv'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream in(headers);
  std::stringstream head;
  head << in.rdbuf();
  EXPECT_NE(head.str().find("HTTP/1.1 206"), std::string::npos) << head.str();
  EXPECT_NE(head.str().find("Content-Range: bytes " + std::to_string(kKept) + "-" +
                            std::to_string(kSize - 1) + "/" + std::to_string(kSize)),
            std::string::npos)
      << head.str();
  EXPECT_EQ(fs::file_size(partial), kSize);
  EXPECT_EQ(hashFile(partial), hashFile(source));
}

}  // namespace
}  // namespace pelmar::testing
