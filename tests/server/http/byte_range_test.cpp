/*
 * Checks HTTP byte ranges on /api/download against a 1000-byte file whose bytes follow a known
 * formula. The fixture writes the file, backdates it, and fetches it once to record the ETag and
 * Last-Modified that later If-Range headers reuse. ranged() sends one request with chosen headers,
 * method, file and extra query text. The tests cover single, suffix and open ranges, 416 refusals,
 * and falling back to the whole file. They also cover If-Range with matching, weak and stale
 * validators, HEAD, inline display, pipelined replies and the status written to the log.
 */
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 1000;

// 1000 bytes where every offset holds a different pattern from its neighbours, so that a
// range shifted by one byte shows.
std::string knownBytes() {
  std::string bytes(kSize, '\0');
  // Neighbouring bytes differ by 7, or by 8 where i/256 steps up, taken mod 256, so they are never
  // equal. For example, byte 1 is 7, byte 2 is 14, and byte 256 is (1792 + 1) & 0xff = 1.
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

class ByteRanges : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    writeFile(root() / "clip.mp4", knownBytes());
    // An hour old, so that its date is a strong validator.
    fs::last_write_time(root() / "clip.mp4",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The validators come from a plain GET. value_or("") leaves them empty if the server sent
    // none, so later comparisons fail visibly.
    auto plain = get("/api/download?path=clip.mp4");
    etag = plain.header("ETag").value_or("");
    lastModified = plain.header("Last-Modified").value_or("");
  }

  // extra is appended raw to the query string, as in "&inline=true".
  HttpReply ranged(HeaderList headers, std::string_view method = "GET",
                   std::string_view file = "clip.mp4", std::string_view extra = "") {
    RequestOptions options;
    options.method = std::string(method);
    options.headers = std::move(headers);
    return httpRequest(port, "/api/download?path=" + std::string(file) + std::string(extra),
                       options);
  }

  std::string etag;
  std::string lastModified;
};

TEST_F(ByteRanges, PlainDownloadAdvertisesRangesAndItsValidators) {
  auto reply = get("/api/download?path=clip.mp4");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_FALSE(reply.chunked);
  EXPECT_EQ(reply.header("Content-Length"), "1000");
  EXPECT_EQ(reply.body, knownBytes());
  EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(
      std::regex_match(lastModified, std::regex(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT)")))
      << lastModified;
  EXPECT_TRUE(std::regex_match(etag, std::regex(R"("[0-9a-f]+-[0-9a-f]+")"))) << etag;
}

// A 206 must carry exactly the bytes first..first+length-1, a 416 none, and a 200 the whole file.
// "bytes=-10" is the last 10 bytes, 990 to 999. "bytes=-5000" and "bytes=900-5000" are clipped to
// the file, to 0 to 999 and 900 to 999. "bytes=1000-" starts past the last byte and gets 416.
// Several ranges, reversed, malformed, overflowing or non-byte ranges are ignored, and the whole
// file is sent.
TEST_F(ByteRanges, TableOfRangesIsAnsweredByteForByte) {
  enum class Validator { none, sameTag, sameDate, otherTag, weakTag, otherDate };
  struct Case {
    const char* range;
    Validator ifRange;
    unsigned status;
    std::size_t first;   // 206 only
    std::size_t length;  // 206 only
  } cases[] = {
      {"bytes=0-99", Validator::none, 206, 0, 100},
      {"bytes=500-599", Validator::none, 206, 500, 100},
      {"bytes=999-999", Validator::none, 206, 999, 1},
      {"bytes=-10", Validator::none, 206, 990, 10},
      {"bytes=-5000", Validator::none, 206, 0, kSize},
      {"bytes=990-", Validator::none, 206, 990, 10},
      {"bytes=0-", Validator::none, 206, 0, kSize},
      {"bytes=900-5000", Validator::none, 206, 900, 100},
      {"BYTES = 3-5", Validator::none, 206, 3, 3},
      {"bytes=1000-", Validator::none, 416, 0, 0},
      {"bytes=5000-6000", Validator::none, 416, 0, 0},
      {"bytes=-0", Validator::none, 416, 0, 0},
      {"bytes=0-9,20-29", Validator::none, 200, 0, 0},
      {"bytes=0-9, 5000-", Validator::none, 200, 0, 0},
      {"bytes=9-0", Validator::none, 200, 0, 0},
      {"bytes=abc", Validator::none, 200, 0, 0},
      {"bytes=1-2-3", Validator::none, 200, 0, 0},
      {"bytes=+1-2", Validator::none, 200, 0, 0},
      {"bytes=-", Validator::none, 200, 0, 0},
      {"bytes=99999999999999999999999-", Validator::none, 200, 0, 0},
      {"items=0-9", Validator::none, 200, 0, 0},
      {"0-9", Validator::none, 200, 0, 0},
      {"", Validator::none, 200, 0, 0},
      {"bytes=100-199", Validator::sameTag, 206, 100, 100},
      {"bytes=100-199", Validator::sameDate, 206, 100, 100},
      {"bytes=100-199", Validator::otherTag, 200, 0, 0},
      {"bytes=100-199", Validator::weakTag, 200, 0, 0},
      {"bytes=100-199", Validator::otherDate, 200, 0, 0},
      {"bytes=5000-", Validator::otherTag, 200, 0, 0},
  };
  const std::string bytes = knownBytes();
  for (const auto& c : cases) {
    HeaderList headers = {{"Range", c.range}};
    switch (c.ifRange) {
      case Validator::none:
        break;
      case Validator::sameTag:
        headers.emplace_back("If-Range", etag);
        break;
      case Validator::sameDate:
        headers.emplace_back("If-Range", lastModified);
        break;
      case Validator::otherTag:
        // A well-formed strong tag that does not match this file.
        headers.emplace_back("If-Range", "\"3e8-1\"");
        break;
      case Validator::weakTag:
        // A weak tag never satisfies If-Range, so the whole file is sent.
        headers.emplace_back("If-Range", "W/" + etag);
        break;
      case Validator::otherDate:
        // A date that does not match the file's Last-Modified.
        headers.emplace_back("If-Range", "Thu, 01 Jan 2015 00:00:00 GMT");
        break;
    }
    // The trace labels each failure with its range and If-Range value.
    SCOPED_TRACE(std::string(c.range) + " If-Range " +
                 (headers.size() > 1 ? headers.back().second : "none"));
    auto reply = ranged(headers);
    // ASSERT stops a wrong status before body checks meant for another kind of reply.
    ASSERT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("ETag"), etag);
    EXPECT_EQ(reply.header("Last-Modified"), lastModified);
    if (c.status == 206) {
      EXPECT_EQ(reply.body, bytes.substr(c.first, c.length));
      EXPECT_FALSE(reply.chunked);
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
      // The last byte is first + length - 1. For 500 and 100 this reads "bytes 500-599/1000".
      EXPECT_EQ(reply.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                   std::to_string(c.first + c.length - 1) +
                                                   "/1000");
      EXPECT_EQ(reply.header("Content-Type"), "video/mp4");
    } else if (c.status == 416) {
      // A 416 names only the total size, with "*" in place of a range, and has no body.
      EXPECT_EQ(reply.header("Content-Range"), "bytes */1000");
      EXPECT_EQ(reply.body, "");
    } else {
      EXPECT_EQ(reply.body, bytes);
      EXPECT_FALSE(reply.header("Content-Range"));
      EXPECT_EQ(reply.header("Content-Length"), "1000");
    }
  }
}

TEST_F(ByteRanges, AChangedFileIsSentWholeDespiteAnOldIfRange) {
  const std::string oldTag = etag;
  const std::string oldDate = lastModified;
  // The content differs while the size stays the same. The date is set a minute back, so it moves
  // off the old one without falling in the current second. Neither old validator may then allow a
  // partial reply.
  writeFile(root() / "clip.mp4", std::string(kSize, 'n'));  // same size, new content
  fs::last_write_time(root() / "clip.mp4",
                      fs::file_time_type::clock::now() - std::chrono::minutes(1));
  for (const auto& validator : {oldTag, oldDate}) {
    SCOPED_TRACE(validator);
    auto reply = ranged({{"Range", "bytes=500-"}, {"If-Range", validator}});
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, std::string(kSize, 'n'));
    EXPECT_NE(reply.header("ETag"), oldTag);
  }
}

TEST_F(ByteRanges, DateOfAFileChangedThisSecondDoesNotValidate) {
  // The file is written this second, so its date cannot prove that no second write followed in the
  // same second. If-Range by date gives 200, while the tag still gives bytes 2-3, "23".
  writeFile(root() / "fresh.bin", "0123456789");
  auto plain = ranged({}, "GET", "fresh.bin");
  auto byDate = ranged({{"Range", "bytes=2-3"}, {"If-Range", *plain.header("Last-Modified")}},
                       "GET", "fresh.bin");
  EXPECT_EQ(byDate.status, 200u) << "a second change within the same second keeps the date";
  auto byTag =
      ranged({{"Range", "bytes=2-3"}, {"If-Range", *plain.header("ETag")}}, "GET", "fresh.bin");
  EXPECT_EQ(byTag.status, 206u);
  EXPECT_EQ(byTag.body, "23");
}

TEST_F(ByteRanges, EmptyFileAndRepeatedRangeFields) {
  writeFile(root() / "empty.bin", "");
  auto open = ranged({{"Range", "bytes=0-"}}, "GET", "empty.bin");
  EXPECT_EQ(open.status, 416u);
  EXPECT_EQ(open.header("Content-Range"), "bytes */0");
  auto suffix = ranged({{"Range", "bytes=-5"}}, "GET", "empty.bin");
  EXPECT_EQ(suffix.status, 200u) << "no Content-Range can describe zero bytes";
  EXPECT_EQ(suffix.body, "");

  // Two Range fields are not merged; the header is ignored and the whole file is sent.
  auto twice = ranged({{"Range", "bytes=0-1"}, {"Range", "bytes=5-6"}});
  EXPECT_EQ(twice.status, 200u);
  EXPECT_EQ(twice.body, knownBytes());
}

TEST_F(ByteRanges, HeadAndInlineKeepTheirHeadersOnPartialReplies) {
  // HEAD keeps the 206 headers with an empty body. With inline=true, the Content-Disposition and
  // sandbox policy stay on both the 206 and the 416.
  auto head = ranged({{"Range", "bytes=10-19"}}, "HEAD");
  EXPECT_EQ(head.status, 206u);
  EXPECT_EQ(head.header("Content-Range"), "bytes 10-19/1000");
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(head.header("ETag"), etag);
  EXPECT_EQ(head.body, "");

  auto shown = ranged({{"Range", "bytes=10-19"}}, "GET", "clip.mp4", "&inline=true");
  EXPECT_EQ(shown.status, 206u);
  EXPECT_EQ(shown.header("Content-Disposition"), "inline; filename=\"clip.mp4\"");
  EXPECT_EQ(shown.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(shown.body, knownBytes().substr(10, 10));
  auto refused = ranged({{"Range", "bytes=2000-"}}, "GET", "clip.mp4", "&inline=true");
  EXPECT_EQ(refused.status, 416u);
  EXPECT_EQ(refused.header("Content-Security-Policy"), "sandbox");
}

// The length of a partial body frames the reply: the next request on the same connection
// must find the next reply right after it.
TEST_F(ByteRanges, PartialRepliesKeepTheConnectionInStep) {
  // Two requests go on one connection, and the second closes it, so rawExchange returns every byte
  // sent back.
  const std::string request =
      "GET /api/download?path=clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-4\r\n\r\n"
      "GET /api/download?path=clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=995-\r\n"
      "Connection: close\r\n\r\n";
  const std::string answer = rawExchange(port, request);
  const auto first = answer.find("HTTP/1.1 206");
  ASSERT_NE(first, std::string::npos) << answer;
  const auto second = answer.find("HTTP/1.1 206", first + 1);
  ASSERT_NE(second, std::string::npos) << answer;
  const std::string bytes = knownBytes();
  // The five bytes just before the second status line must be the first body, which shows
  // Content-Length framed it exactly. The last five bytes of the stream are bytes 995 to 999.
  EXPECT_EQ(answer.substr(second - 5, 5), bytes.substr(0, 5)) << "the first body ends the reply";
  EXPECT_EQ(answer.substr(answer.size() - 5), bytes.substr(995));
}

TEST_F(ByteRanges, LogRecordsTheStatusSent) {
  ::testing::internal::CaptureStdout();
  ranged({{"Range", "bytes=0-1"}});
  ranged({{"Range", "bytes=5000-"}});
  ranged({{"Range", "bytes=0-1,4-5"}});
  auto log = ::testing::internal::GetCapturedStdout();
  // Each log line holds the status in brackets before the path. The three requests must log 206,
  // 416 and 200 in that order, so the log shows the status actually sent.
  std::regex status(R"(\[(\d{3})\] /api/download)");
  std::vector<std::string> statuses;
  for (std::sregex_iterator it(log.begin(), log.end(), status), end; it != end; ++it) {
    statuses.push_back((*it)[1]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"206", "416", "200"})) << log;
}

}  // namespace
}  // namespace pelmar::testing
