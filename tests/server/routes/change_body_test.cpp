/*
 * Tests the request-body helpers directly, without a running server. They cover the cross-site
 * check of Origin against Host, the conversion of body bytes to UTF-8 following the charset in
 * Content-Type, the reading of JSON path and rename bodies into optional fields, and the trimming
 * of blanks around names. Each test walks a table of inputs with expected results. Decoding
 * failures and parse failures are both expected to throw BodyError.
 */
#include "server/routes/json_body.h"

#include "server/http/cross_site.h"
#include "server/http/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pelmar::changes::BodyError;

// Scheme and host compare without regard to case, and port 80 equals no port. Without Origin a
// request is never cross-site. An Origin with a missing or empty Host is always cross-site.
// "null", an empty value, a file scheme, user info, a path, or a port above 65535 are refused even
// when the Host text matches.
TEST(CrossSite, OnlyAnotherOriginIsRefused) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> host;
    bool crossSite;
  };
  const Case cases[] = {
      // The share's own page, as browsers send it.
      {"http://192.168.1.20:8080", "192.168.1.20:8080", false},
      {"http://localhost:8080", "LOCALHOST:8080", false},
      {"HTTP://Share.Local", "share.local", false},
      {"http://share.local:80", "share.local", false},
      {"http://share.local", "share.local:80", false},
      {"http://[fe80::1]:8080", "[FE80::1]:8080", false},
      // No Origin: the desktop application, curl.
      {std::nullopt, "192.168.1.20:8080", false},
      {std::nullopt, std::nullopt, false},
      // Another site, or not quite the same origin.
      {"http://evil.example", "192.168.1.20:8080", true},
      {"http://192.168.1.20:8081", "192.168.1.20:8080", true},
      {"http://192.168.1.20", "192.168.1.20:8080", true},
      {"https://192.168.1.20:8080", "192.168.1.20:8080", true},
      {"http://192.168.1.200:8080", "192.168.1.20:8080", true},
      {"http://192.168.1.20.evil.example:8080", "192.168.1.20:8080", true},
      {"http://[fe80::2]:8080", "[fe80::1]:8080", true},
      {"null", "192.168.1.20:8080", true},
      {"", "192.168.1.20:8080", true},
      {"file://", "192.168.1.20:8080", true},
      {"http://user@192.168.1.20:8080", "192.168.1.20:8080", true},
      {"http://192.168.1.20:8080/page", "192.168.1.20:8080", true},
      {"http://192.168.1.20:99999", "192.168.1.20:99999", true},
      {"http://192.168.1.20:8080", std::nullopt, true},
      {"http://192.168.1.20:8080", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pelmar::web::isCrossSiteRequest(c.origin, c.host), c.crossSite)
        << testing::PrintToString(c.origin) << " to " << testing::PrintToString(c.host);
  }
}

TEST(DecodeBody, UsesTheCharsetOfTheContentType) {
  const std::string json = R"({"path":"été"})";  // this source file is UTF-8
  // With no charset, or a name it does not know, the body is read as UTF-8 and a UTF-8 BOM is
  // dropped. The charset may be quoted and may follow ";" without a space. For UTF-16 a BOM picks
  // the byte order and a body without one is read big-endian. The last two cases join a surrogate
  // pair into one character outside the basic plane.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"", json, json},
      {"application/json", json, json},
      {"application/json; charset=utf-8", json, json},
      {"application/json; charset=unknown-thing", json, json},
      {"application/json; charset=utf-8", "\xEF\xBB\xBF{}", "{}"},
      {"application/json; charset=US-ASCII", R"({"a":1})", R"({"a":1})"},
      {"application/json;charset=\"ISO-8859-1\"", "{\"path\":\"\xE9t\xE9\"}", json},
      {"application/json; charset=latin1", "\xE9", "é"},
      {"text/plain; charset=windows-1252", "\x80\x96\xE9", "€–é"},
      {"application/json; charset=utf-16", std::string("\xFE\xFF\0{\0}", 6), "{}"},
      {"application/json; charset=utf-16", std::string("\xFF\xFE{\0}\0", 6), "{}"},
      {"application/json; charset=utf-16", std::string("\0{\0}", 4), "{}"},
      {"application/json; charset=UTF-16LE", std::string("\xE9\0=\xD8\0\xDE", 6), "é😀"},
      {"application/json; charset=utf-16be", std::string("\0\xE9\xD8=\xDE\0", 6), "é😀"},
  };
  for (const auto& [contentType, body, expected] : cases) {
    EXPECT_EQ(pelmar::changes::decodeBody(body, contentType), expected) << contentType;
  }
}

TEST(DecodeBody, BytesTheCharsetCannotHoldAreAFailure) {
  // The failing cases include Latin-1 bytes with no charset, an overlong UTF-8 form, non-ASCII
  // bytes under us-ascii, a byte windows-1252 leaves undefined, an odd UTF-16 length, and a
  // surrogate without its partner.
  const std::pair<const char*, std::string> cases[] = {
      {"application/json", "{\"path\":\"\xE9t\xE9\"}"},
      {"application/json; charset=utf-8", "\xC0\xAF"},
      {"application/json; charset=us-ascii", "\xC3\xA9"},
      {"application/json; charset=windows-1252", "\x81"},
      {"application/json; charset=utf-16", std::string("\0{\0", 3)},
      {"application/json; charset=utf-16be", std::string("\xD8\x3D\0a", 4)},
      {"application/json; charset=utf-16le", std::string("\0\xDC", 2)},
  };
  for (const auto& [contentType, body] : cases) {
    EXPECT_THROW(pelmar::changes::decodeBody(body, contentType), BodyError) << contentType;
  }
}

TEST(JsonBodies, KeysMissingOrNullAreAbsent) {
  // A null or missing key gives nullopt, while an empty string stays "". When a key repeats, the
  // last value wins.
  EXPECT_EQ(pelmar::changes::parsePathBody(R"({"path":"docs/a b"})").path, "docs/a b");
  EXPECT_EQ(pelmar::changes::parsePathBody(R"({"path":""})").path, "");
  EXPECT_EQ(pelmar::changes::parsePathBody(R"({"path":null})").path, std::nullopt);
  EXPECT_EQ(pelmar::changes::parsePathBody(R"({"other":1})").path, std::nullopt);
  EXPECT_EQ(pelmar::changes::parsePathBody(R"({"path":"a","path":"b"})").path, "b");

  // Rename fields are kept as sent, spaces included. Unknown keys with any value are ignored.
  const auto rename =
      pelmar::changes::parseRenameBody(R"({"oldPath":"docs/a.txt","newName":" b "})");
  EXPECT_EQ(rename.oldPath, "docs/a.txt");
  EXPECT_EQ(rename.newName, " b ");
  const auto partial = pelmar::changes::parseRenameBody(R"({"newName":"b","extra":[1,2]})");
  EXPECT_EQ(partial.oldPath, std::nullopt);
  EXPECT_EQ(partial.newName, "b");
}

TEST(JsonBodies, AnythingElseIsAFailureWithAShortReason) {
  // Each body must throw BodyError with a non-empty reason. These include: not an object, a
  // non-string value for "path", a trailing comma, and text after the object.
  const char* cases[] = {
      "",
      "not json",
      "{\"path\":",
      "[\"path\"]",
      "\"path\"",
      "null",
      "{\"path\":1}",
      "{\"path\":true}",
      "{\"path\":{}}",
      "{\"path\":\"a\",}",
      "{\"path\":\"a\"} extra",
  };
  for (const char* body : cases) {
    try {
      pelmar::changes::parsePathBody(body);
      ADD_FAILURE() << body << " was accepted";
    } catch (const BodyError& error) {
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
  EXPECT_THROW(pelmar::changes::parseRenameBody(R"({"oldPath":"a","newName":5})"), BodyError);
  EXPECT_THROW(pelmar::changes::parseRenameBody(R"({"oldPath":[],"newName":"b"})"), BodyError);
}

TEST(TrimBlanks, RemovesAsciiAndUnicodeSpacesAround) {
  // Spaces are removed only at the ends. Besides ASCII whitespace this includes no-break, thin,
  // narrow no-break and ideographic spaces and U+FEFF. Other multi-byte characters and inner
  // spaces stay.
  const std::pair<const char*, const char*> cases[] = {
      {" b.txt ", "b.txt"},
      {"\t\r\n b c \n", "b c"},
      {"   ", ""},
      {"", ""},
      {"\u00A0name\u3000", "name"},
      {"\u2009\uFEFFa\u202F", "a"},
      {"\xC3\xA9", "\xC3\xA9"},  // é is no space
      {"a\u00A0b", "a\u00A0b"},  // inside stays
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(pelmar::utf8::trimBlanks(text), expected) << text;
  }
}

}  // namespace
