/*
 * Tests a streaming multipart/form-data reader and the header helpers around it. A Reader built
 * with a boundary is given the body in feed() calls and reports each part to a Sink through
 * onPartBegin, then onPartData, then onPartEnd. feed() returns needMore, done, failed or stopped,
 * and finish() tells the reader that input has ended. Recorder turns those events into Part
 * values, and readInPieces slices one body into feeds. The parameterised BodyTest then demands the
 * same result for every slicing. The remaining tests cover boundary extraction, part
 * classification, file names, header parameters and UTF-8 validation.
 */
#include "server/http/multipart_reader.h"

#include "server/http/header_parameters.h"
#include "server/http/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pelmar::multipart::PartHeaders;
using pelmar::multipart::PartKind;
using pelmar::multipart::Reader;
using Status = Reader::Status;

// One part as the reader reported it: its headers as "name=value" lines, its whole body.
struct Part {
  // Each header is stored as "name=value\n" in the order received, so a part's headers compare as
  // one string.
  std::string headers;
  std::string body;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of parts.
  bool operator==(const Part&) const = default;
};

// This printer lets gtest show both strings with escapes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Part& part) {
  return out << "{" << testing::PrintToString(part.headers) << ", "
             << testing::PrintToString(part.body) << "}";
}

// Records the events and checks their order as they come.
class Recorder : public pelmar::multipart::Sink {
 public:
  bool onPartBegin(const PartHeaders& headers) override {
    EXPECT_FALSE(open) << "a part began inside another";
    open = true;
    Part part;
    for (const auto& [name, value] : headers.all()) {
      part.headers += name + "=" + value + "\n";
    }
    parts.push_back(part);
    // Returning false asks the reader to stop. StopsAtOnceWhenTheSinkSaysSo expects
    // Status::stopped as a result.
    return !stopAtBegin;
  }
  bool onPartData(std::string_view data) override {
    EXPECT_TRUE(open) << "data outside a part";
    // The reader must never hand over an empty chunk, however the input was sliced.
    EXPECT_FALSE(data.empty());
    // The guard keeps back() from being called on an empty vector when data arrives with no part
    // begun, which is already reported above.
    if (!parts.empty()) {
      parts.back().body.append(data);
    }
    return true;
  }
  bool onPartEnd() override {
    EXPECT_TRUE(open) << "a part ended that had not begun";
    open = false;
    // For bodies that complete, the count of ended parts must equal the count of parts. A failed
    // body may begin a part that never ends.
    ++ended;
    return true;
  }

  std::vector<Part> parts;
  int ended = 0;
  bool open = false;
  bool stopAtBegin = false;
};

struct Outcome {
  Status status;
  std::vector<Part> parts;
  int ended;
};

// Feeds `body` in pieces of the given sizes (the rest in one last piece), then ends it.
Outcome readInPieces(const std::string& boundary, std::string_view body,
                     const std::vector<std::size_t>& pieces) {
  // A fresh reader and sink are used on each call, so no state carries over between slicings of
  // the same body.
  Reader reader(boundary);
  Recorder sink;
  // Starting at needMore means that an empty body with no pieces goes straight to finish().
  Status status = Status::needMore;
  for (const std::size_t size : pieces) {
    // Piece sizes are clamped to what remains. For a 10-byte body with pieces {4, 100, 5}, the
    // feeds are 4 bytes, 6 bytes, and then an empty one, so the reader must accept empty feeds.
    const std::size_t n = std::min(size, body.size());
    status = reader.feed(body.substr(0, n), sink);
    body.remove_prefix(n);
  }
  if (!body.empty()) {
    status = reader.feed(body, sink);
  }
  // finish() is called only while the reader still waits for input. Done, failed and stopped are
  // final answers.
  if (status == Status::needMore) {
    status = reader.finish();
  }
  if (status == Status::failed) {
    // Every failure must come with a non-empty error message.
    EXPECT_FALSE(reader.error().empty());
  }
  return {status, sink.parts, sink.ended};
}

struct BodyCase {
  const char* name;
  std::string boundary;
  std::string body;
  Status status;
  // The parts of a failing case let the tests check that data delivered before an error is not
  // lost or doubled.
  std::vector<Part> parts;  // for bodies that fail: the parts begun before the failure
};

// The boundary itself begins with dashes, so a delimiter line starts with a long run of '-', which
// makes the near-delimiter tests harder.
const std::string kCurlBoundary = "------------------------d74496d66958873e";

// Each part ends with "\r\n", which belongs to the delimiter that follows rather than to the
// content. The caller adds the closing "--boundary--".
std::string curlPart(const std::string& disposition, const std::string& content,
                     const std::string& type = "") {
  std::string part = "--" + kCurlBoundary + "\r\nContent-Disposition: form-data; " + disposition;
  if (!type.empty()) {
    part += "\r\nContent-Type: " + type;
  }
  return part + "\r\n\r\n" + content + "\r\n";
}

// All 256 byte values are followed by lines that start like a delimiter but never complete one, so
// the reader must pass them through as data.
std::string binaryBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
  }
  return bytes + "\r\n-\r\n--\r\n--" + kCurlBoundary.substr(0, 30) + "\r\n----" +
         kCurlBoundary.substr(0, 39) + "\r\n" + bytes;
}

std::vector<BodyCase> bodyCases() {
  // curlPart always writes "form-data; ", and Recorder joins name and value with '=', so expected
  // headers start with this prefix.
  const std::string cd = "Content-Disposition=form-data; ";
  // A preamble before the first delimiter and an epilogue after the closing one are dropped.
  // Spaces or tabs after a boundary are accepted, while a bare LF or other text is not. With
  // boundary "b", "x\r\n--b" yields the body "x", because the CRLF belongs to the delimiter. With
  // an empty boundary, the delimiter is just "\r\n--": "--\r\n\r\nx\r\n-\r\n----" gives the body
  // "x\r\n-", and the last "--" closes the body. A folded header is joined with one space and
  // trimmed.
  return {
      {"curl_path_and_file",
       kCurlBoundary,
       curlPart(R"(name="paths")", "photos/a.jpg") +
           curlPart(R"(name="files"; filename="IMG1.jpg")", "JPEGDATA", "image/jpeg") + "--" +
           kCurlBoundary + "--\r\n",
       Status::done,
       {{cd + "name=\"paths\"\n", "photos/a.jpg"},
        {cd + "name=\"files\"; filename=\"IMG1.jpg\"\nContent-Type=image/jpeg\n", "JPEGDATA"}}},
      {"preamble_skipped",
       "XYZ",
       "This is the preamble --XYZ not at a line start\r\n--XY\r\n--XYZ\r\nA: 1\r\n\r\nbody\r\n"
       "--XYZ--",
       Status::done,
       {{"A=1\n", "body"}}},
      {"empty_parts_and_no_headers",
       "b",
       "--b\r\n\r\n\r\n--b\r\nA: 1\r\n\r\n\r\n--b\r\n\r\nx\r\n--b--",
       Status::done,
       {{"", ""}, {"A=1\n", ""}, {"", "x"}}},
      {"part_without_body_section", "b", "--b\r\nA: 1\r\n\r\n--b--", Status::done, {{"A=1\n", ""}}},
      {"line_breaks_and_near_delimiters_in_data",
       "XYZ",
       "--XYZ\r\n\r\n\r\n\r\nab\r\n--XY\r\n-XYZ--XYZ\r\r\n--\r\n--XYz\n--XYZ\r\n\r\n\r\n--XYZ--",
       Status::done,
       {{"", "\r\n\r\nab\r\n--XY\r\n-XYZ--XYZ\r\r\n--\r\n--XYz\n--XYZ\r\n\r\n"}}},
      {"binary_data",
       kCurlBoundary,
       curlPart(R"(name="files"; filename="b.bin")", binaryBytes()) + "--" + kCurlBoundary + "--",
       Status::done,
       {{cd + "name=\"files\"; filename=\"b.bin\"\n", binaryBytes()}}},
      {"transport_padding_and_epilogue",
       "b",
       "--b \t \r\nA: 1\r\n\r\nx\r\n--b\t\r\n\r\ny\r\n--b-- \r\nepilogue --b\r\ngarbage",
       Status::done,
       {{"A=1\n", "x"}, {"", "y"}}},
      {"no_parts_at_all", "b", "--b--", Status::done, {}},
      {"empty_boundary", "", "--\r\n\r\nx\r\n-\r\n----", Status::done, {{"", "x\r\n-"}}},
      {"header_names_keep_their_case_and_folding_joins",
       "b",
       "--b\r\nCONTENT-disposition:form-data;\r\n  name=\"files\"  \r\n\r\nx\r\n--b--",
       Status::done,
       {{"CONTENT-disposition=form-data; name=\"files\"\n", "x"}}},
      {"utf8_header",
       "b",
       "--b\r\nA: \xC3\xA9t\xC3\xA9\r\n\r\nx\r\n--b--",
       Status::done,
       {{"A=\xC3\xA9t\xC3\xA9\n", "x"}}},
      {"missing_closing_delimiter",
       "b",
       "--b\r\nA: 1\r\n\r\nhalf a file",
       Status::failed,
       {{"A=1\n", "half a file"}}},
      {"delimiter_without_closing_dashes", "b", "--b\r\n\r\nx\r\n--b", Status::failed, {{"", "x"}}},
      {"wrong_boundary", "other", "--b\r\n\r\nx\r\n--b--\r\n", Status::failed, {}},
      {"empty_body", "b", "", Status::failed, {}},
      {"boundary_line_with_trailing_text", "b", "--bx\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"single_closing_dash", "b", "--b\r\n\r\nx\r\n--b-\r\n", Status::failed, {{"", "x"}}},
      {"bare_line_feed_after_boundary", "b", "--b\n\r\nx\r\n--b--", Status::failed, {}},
      {"header_without_colon", "b", "--b\r\nno colon here\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"header_line_ending_in_bare_lf", "b", "--b\r\nA: 1\n\r\nx\r\n--b--", Status::failed, {}},
      {"header_with_stray_cr", "b", "--b\r\nA: 1\r2\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"invalid_utf8_header", "b", "--b\r\nA: \xC3\x28\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"overlong_utf8_header", "b", "--b\r\nA: \xC0\xAF\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"continuation_first", "b", "--b\r\n A: 1\r\n\r\nx\r\n--b--", Status::failed, {}},
      {"boundary_with_line_break", "b\r\nx", "--b\r\nx\r\n\r\n--b\r\nx--", Status::failed, {}},
  };
}

// Each BodyCase becomes its own test instance, named after the case by the generator below.
class BodyTest : public testing::TestWithParam<BodyCase> {};

// Every body gives the same parts however the network slices it: whole, in two pieces at
// every possible point, and one byte at a time.
TEST_P(BodyTest, SameResultForEverySlicing) {
  const BodyCase& c = GetParam();
  const Outcome whole = readInPieces(c.boundary, c.body, {});
  EXPECT_EQ(whole.status, c.status);
  EXPECT_EQ(whole.parts, c.parts);
  // The ended count is checked only for bodies that complete, because a failure may leave a part
  // open.
  if (c.status == Status::done) {
    EXPECT_EQ(whole.ended, static_cast<int>(c.parts.size()));
  }

  // Split 0 sends an empty first feed, and a split at the body's size sends the whole body with no
  // second feed.
  for (std::size_t split = 0; split <= c.body.size(); ++split) {
    const Outcome two = readInPieces(c.boundary, c.body, {split});
    // ASSERT stops at the first split that differs, instead of reporting every later one.
    ASSERT_EQ(two.status, whole.status) << "split at " << split;
    ASSERT_EQ(two.parts, whole.parts) << "split at " << split;
    ASSERT_EQ(two.ended, whole.ended) << "split at " << split;
  }
  const Outcome bytes =
      readInPieces(c.boundary, c.body, std::vector<std::size_t>(c.body.size(), 1));
  EXPECT_EQ(bytes.status, whole.status);
  EXPECT_EQ(bytes.parts, whole.parts);
  EXPECT_EQ(bytes.ended, whole.ended);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyTest, testing::ValuesIn(bodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultipartReader, FindsDelimitersInLargeDataFedInUnevenPieces) {
  // Data full of near-delimiters, long enough to cross many feeds of odd sizes.
  std::string data;
  // Each round adds "\r\n--" and a prefix of the boundary shorter than the whole, then i % 97
  // copies of one letter. Round 0, for example, adds only "\r\n--". No full delimiter is formed.
  for (int i = 0; data.size() < 300000; ++i) {
    data += "\r\n--" + kCurlBoundary.substr(0, static_cast<std::size_t>(i) % kCurlBoundary.size());
    data += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('A' + i % 26));
  }
  // The second part takes data from offset 1000, so the two parts differ and a part that was cut
  // short or mixed with the other would show.
  const std::string body = curlPart(R"(name="files"; filename="a")", data) +
                           curlPart(R"(name="files"; filename="b")", data.substr(1000)) + "--" +
                           kCurlBoundary + "--\r\n";
  // Odd sizes and powers of two put the delimiters and near misses at many different offsets
  // relative to the feed edges.
  for (const std::size_t piece : {1u, 7u, 41u, 42u, 43u, 4096u, 65536u}) {
    const Outcome outcome =
        readInPieces(kCurlBoundary, body, std::vector<std::size_t>(body.size() / piece + 1, piece));
    ASSERT_EQ(outcome.status, Status::done) << piece;
    ASSERT_EQ(outcome.parts.size(), 2u);
    // EXPECT_TRUE on == keeps a failure from printing two strings of about 300 KB.
    EXPECT_TRUE(outcome.parts[0].body == data) << piece;
    EXPECT_TRUE(outcome.parts[1].body == data.substr(1000)) << piece;
  }
}

TEST(MultipartReader, FindsTheDelimiterAtEveryPlaceOfAFeed) {
  // The search tests many places at once: a delimiter, or a near one, must be found or passed
  // over wherever it falls in a feed, up to the feed's very end.
  const std::string nearMiss = "\r\n-\r\n--" + kCurlBoundary.substr(0, 20) + "\r";
  for (std::size_t length = 0; length <= 160; ++length) {
    std::string data;
    for (std::size_t i = 0; i < length; ++i) {
      // The first nearMiss.size() bytes of each 67-byte stretch come from nearMiss, and the rest
      // are letters. Lengths up to 160 put near misses at offsets 0, 67 and 134, and some lengths
      // cut one short at the data's end.
      data += i % 67 < nearMiss.size() ? nearMiss[i % 67] : static_cast<char>('a' + i % 26);
    }
    const std::string part = curlPart(R"(name="files"; filename="a")", data);
    const std::string body = part + "--" + kCurlBoundary + "--";
    // The part is head, then data, then "\r\n", so head is its size minus the data and those 2
    // bytes.
    const std::size_t head = part.size() - data.size() - 2;
    // Whole; the data in a feed of its own with what follows; the data and the delimiter
    // after it in a feed that ends with the delimiter.
    const std::size_t delimiter = 4 + kCurlBoundary.size();
    // The second feed starts exactly at the data, and in the third slicing it ends right after the
    // delimiter, before the closing "--".
    for (const auto& pieces : {std::vector<std::size_t>{}, std::vector<std::size_t>{head},
                               std::vector<std::size_t>{head, length + delimiter}}) {
      const Outcome outcome = readInPieces(kCurlBoundary, body, pieces);
      ASSERT_EQ(outcome.status, Status::done) << length;
      ASSERT_EQ(outcome.parts.size(), 1u) << length;
      EXPECT_EQ(outcome.parts[0].body, data) << length;
    }
  }
}

TEST(MultipartReader, StopsAtOnceWhenTheSinkSaysSo) {
  Reader reader("b");
  Recorder sink;
  sink.stopAtBegin = true;
  // Once the sink refuses the first part, the reader delivers none of its data and calls no
  // onPartEnd.
  EXPECT_EQ(reader.feed("--b\r\nA: 1\r\n\r\nfirst data\r\n--b\r\n", sink), Status::stopped);
  // Stopped persists: later feeds, and finish() below, keep returning it instead of parsing more.
  EXPECT_EQ(reader.feed("\r\nmore\r\n--b--", sink), Status::stopped);
  EXPECT_EQ(reader.finish(), Status::stopped);
  ASSERT_EQ(sink.parts.size(), 1u);
  EXPECT_EQ(sink.parts[0].body, "");
  EXPECT_EQ(sink.ended, 0);
}

TEST(MultipartReader, RefusesHeadersBeyondTheLimit) {
  // "A: " plus kMaxHeaderBytes letters is already longer than the limit, before the line break.
  const std::string body =
      "--b\r\nA: " + std::string(Reader::kMaxHeaderBytes, 'x') + "\r\n\r\nx\r\n--b--";
  EXPECT_EQ(readInPieces("b", body, {}).status, Status::failed);
  // In 1000-byte feeds, the limit must also hold when a header's bytes arrive across many feeds.
  EXPECT_EQ(readInPieces("b", body, std::vector<std::size_t>(200, 1000)).status, Status::failed);
}

// Lookup ignores case, returns the first value added under a name, and returns nullptr when there
// is none.
TEST(MultipartReader, HeaderNamesMatchWithoutCase) {
  PartHeaders headers;
  headers.add("CONTENT-DISPOSITION", "form-data");
  headers.add("content-disposition", "second");
  ASSERT_NE(headers.find("Content-Disposition"), nullptr);
  EXPECT_EQ(*headers.find("Content-Disposition"), "form-data");
  EXPECT_EQ(headers.find("Content-Type"), nullptr);
}

// The parameter name ignores case, spaces around '=' are trimmed, and a quoted value loses its
// quotes and backslash escapes. No boundary is found when it is empty, its quote is unclosed, it
// only appears inside another parameter's value, or no media type comes before it.
TEST(MultipartReader, BoundaryIsTheContentTypeParameter) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"abc\"", "abc"},
      {"multipart/form-data; boundary=\"a\\\"b c\"", "a\"b c"},
      {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
      {"multipart/form-data;charset=utf-8;boundary=abc", "abc"},
      {"multipart/form-data; BOUNDARY=abc", "abc"},
      {"multipart/form-data; boundary = abc ", "abc"},
      {"multipart/form-data; boundary=a:b/c?", "a:b/c?"},
      {"multipart/form-data; xboundary=abc", std::nullopt},
      {"multipart/form-data; foo=\"boundary=abc\"", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"abc", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"boundary=abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [contentType, boundary] : cases) {
    EXPECT_EQ(pelmar::multipart::boundaryFromContentType(contentType), boundary) << contentType;
  }
}

// Only a name parameter of exactly "paths" or "files" sets the kind, with the value's case kept.
// The parameter name's case and the filename value do not matter, and any other or absent name
// gives PartKind::other.
TEST(MultipartReader, PartsAreRecognisedByTheirExactName) {
  const std::pair<const char*, PartKind> cases[] = {
      {R"(form-data; name="paths")", PartKind::path},
      {R"(form-data; name="files"; filename="a.jpg")", PartKind::file},
      {R"(form-data; name=files; filename=a.jpg)", PartKind::file},
      {R"(form-data; NAME="files")", PartKind::file},
      {R"(Form-Data;name="paths")", PartKind::path},
      {R"(form-data; name="files"; filename="paths")", PartKind::file},
      {R"(form-data; filename="x"; name="files")", PartKind::file},
      {R"(form-data; name="files"; filename="name=\"paths\"")", PartKind::file},
      {R"(form-data; name="files[]"; filename="a.jpg")", PartKind::other},
      {R"(form-data; name="Files")", PartKind::other},
      {R"(form-data; name="paths2")", PartKind::other},
      {R"(form-data; x="name=\"paths\""; name="files")", PartKind::file},
      {R"(form-data; filename="name="paths"")", PartKind::other},
      {"form-data", PartKind::other},
      {"", PartKind::other},
  };
  for (const auto& [value, kind] : cases) {
    EXPECT_EQ(pelmar::multipart::classifyPart(value), kind) << value;
  }
}

// A filename* that decodes wins: UTF-8 or ISO-8859-1 converted to UTF-8, with any language tag
// ignored. Otherwise the plain filename is used. With no usable name the result is
// "uploaded_file", and a repeated filename keeps its first value.
TEST(MultipartReader, FileNameFromFilenameStarOrFilename) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(form-data; name="files"; filename="IMG1.jpg")", "IMG1.jpg"},
      {"form-data; name=\"files\"; filename=\"\xC3\xA9t\xC3\xA9 1.txt\"",
       "\xC3\xA9t\xC3\xA9 1.txt"},
      {R"(form-data; name="files"; filename="dir/a b.txt"; other="x")", "dir/a b.txt"},
      {R"(form-data; name="files"; FILENAME="up.txt")", "up.txt"},
      {R"(form-data; name="files"; filename=bare.txt)", "bare.txt"},
      {R"(form-data; name="files"; filename="say \"hi\" \\o/.txt")", R"(say "hi" \o/.txt)"},
      {R"(form-data; name="files"; filename="a;b=c.txt")", "a;b=c.txt"},
      {R"(form-data; name="files"; filename="fallback.txt"; filename*=UTF-8''%C3%A9t%C3%A9.txt)",
       "\xC3\xA9t\xC3\xA9.txt"},
      {R"(form-data; name="files"; filename*=utf-8'fr'a%20b.txt)", "a b.txt"},
      {R"(form-data; name="files"; filename*=ISO-8859-1''caf%E9.txt)", "caf\xC3\xA9.txt"},
      // filename* that does not decode leaves the plain name.
      {R"(form-data; name="files"; filename="plain.txt"; filename*=UTF-8''%C3.txt)", "plain.txt"},
      {R"(form-data; name="files"; filename="plain.txt"; filename*=UTF-8''%zz)", "plain.txt"},
      {R"(form-data; name="files"; filename="plain.txt"; filename*=KOI8-R''a)", "plain.txt"},
      {R"(form-data; name="files"; filename="plain.txt"; filename*=a.txt)", "plain.txt"},
      {R"(form-data; name="files")", "uploaded_file"},
      {R"(form-data; name="files"; filename="")", "uploaded_file"},
      {R"(form-data; name="files"; filename="unclosed)", "uploaded_file"},
      {R"(form-data; name="files"; filename="first"; filename="second")", "first"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(pelmar::multipart::fileNameOf(value), name) << value;
  }
}

// Malformed parameters are skipped one by one: empty ones, ones without a value, a bad character
// in a name, text after a closing quote, and an empty value. The media type before them is trimmed
// and lower-cased.
TEST(HeaderParameters, AMalformedParameterHidesNoOther) {
  const pelmar::web::HeaderParameters parameters(
      R"( Form-Data ; ; novalue; bad@name=1; q="a"junk; name="files" ;  x = "1;2" ; y=)");
  EXPECT_EQ(parameters.leading(), "form-data");
  const std::vector<std::pair<std::string, std::string>> expected = {{"name", "files"},
                                                                     {"x", "1;2"}};
  EXPECT_EQ(parameters.all(), expected);
}

// Besides truncated and stray bytes, isValid rejects overlong forms, surrogates and code points
// above U+10FFFF, which matches the reader's refusal of such header values.
TEST(MultipartReader, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"photos/a.jpg", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC3", false},                                 // cut short
      {"\x80", false},                                 // lone continuation
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // beyond U+10FFFF
      {"\xFF", false},
      {"a\xE2\x82", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(pelmar::utf8::isValid(text), valid) << testing::PrintToString(text);
  }
}

}  // namespace
