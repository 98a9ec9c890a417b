/*
 * Reads the JSON bodies of the change routes in two steps. decodeBody turns the raw bytes into
 * UTF-8 text by the charset that the Content-Type names. parsePathBody or parseRenameBody then
 * parse that text as a JSON object and pick out their string fields. Every failure, from a bad
 * byte to a field of the wrong type, is thrown as BodyError with a short reason, so a caller needs
 * one catch for both steps. charsetOf chooses the decoder, decodeUtf16 handles both byte orders
 * and surrogate pairs, and stringField treats null as a missing key.
 */
#include "server/routes/json_body.h"

#include "server/http/utf8.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>

namespace pelmar::changes {

namespace {

// windows-1252 at 0x80 to 0x9F; 0 where the code page defines nothing.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class Charset { utf8, ascii, latin1, windows1252, utf16, utf16le, utf16be };

Charset charsetOf(std::string_view contentType) {
  // Parameters follow the media type, separated by ";".
  std::size_t at = contentType.find(';');
  // Each ';'-separated parameter is checked in turn, and the first charset parameter decides. For
  // example, application/json; charset="UTF-16LE" gives utf16le.
  while (at != std::string_view::npos) {
    const std::size_t next = contentType.find(';', at + 1);
    std::string_view parameter = contentType.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    if (utf8::asciiLowered(utf8::trimBlanks(parameter.substr(0, equals))) != "charset") {
      continue;
    }
    std::string_view value = utf8::trimBlanks(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const std::string name = utf8::asciiLowered(value);
    if (name == "us-ascii" || name == "ascii") {
      return Charset::ascii;
    }
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "l1") {
      return Charset::latin1;
    }
    if (name == "windows-1252" || name == "cp1252") {
      return Charset::windows1252;
    }
    if (name == "utf-16") {
      return Charset::utf16;
    }
    if (name == "utf-16le") {
      return Charset::utf16le;
    }
    if (name == "utf-16be") {
      return Charset::utf16be;
    }
    // An unknown name, such as koi8-r, still ends the search and is read as UTF-8.
    return Charset::utf8;
  }
  return Charset::utf8;
}

std::string decodeUtf16(std::string_view body, bool bigEndian) {
  // Each code unit is two bytes, so an odd length cannot be UTF-16.
  if (body.size() % 2 != 0) {
    throw BodyError("the body is not valid UTF-16: odd length");
  }
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(body[i]);
    const auto b = static_cast<unsigned char>(body[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); i += 2) {
    std::uint32_t cp = unit(i);
    // A high surrogate needs a low one in the next unit: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // i + 3 is the last byte of the next unit, so it must lie inside the body.
      if (i + 3 >= body.size()) {
        throw BodyError("the body is not valid UTF-16: lone surrogate");
      }
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        throw BodyError("the body is not valid UTF-16: lone surrogate");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // This steps past the low unit, and the loop adds the other 2.
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate with no high one before it is rejected.
      throw BodyError("the body is not valid UTF-16: lone surrogate");
    }
    utf8::appendCodePoint(out, cp);
  }
  return out;
}

boost::json::object parseObject(std::string_view json) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(json, error);
  if (error) {
    throw BodyError("the body is not valid JSON: " + error.message());
  }
  if (!value.is_object()) {
    throw BodyError("the body is not a JSON object");
  }
  return std::move(value.as_object());
}

std::optional<std::string> stringField(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  // A null value is treated like a missing key, so {"path": null} gives an absent path.
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw BodyError("\"" + std::string(key) + "\" is not a string");
  }
  return std::string(value->as_string());
}

}  // namespace

std::string decodeBody(std::string_view body, std::string_view contentType) {
  switch (charsetOf(contentType)) {
    case Charset::utf8:
      // A UTF-8 byte order mark is dropped before validation, so it never reaches the JSON text.
      if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
      }
      if (!utf8::isValid(body)) {
        throw BodyError("the body is not valid UTF-8");
      }
      return std::string(body);
    case Charset::ascii:
      for (const char c : body) {
        if (static_cast<unsigned char>(c) >= 0x80) {
          throw BodyError("the body is not ASCII");
        }
      }
      return std::string(body);
    case Charset::latin1:
    case Charset::windows1252: {
      // Latin-1 maps each byte to the code point of the same value. windows-1252 differs only at
      // 0x80 to 0x9F, where the table is used and an undefined slot throws.
      const bool windows = charsetOf(contentType) == Charset::windows1252;
      std::string out;
      // The extra quarter of room allows for bytes from 0x80 up, which take more than one byte in
      // UTF-8.
      out.reserve(body.size() + body.size() / 4);
      for (const char c : body) {
        std::uint32_t cp = static_cast<unsigned char>(c);
        if (windows && cp >= 0x80 && cp <= 0x9F) {
          cp = kWindows1252High[cp - 0x80];
          if (cp == 0) {
            throw BodyError("the body is not valid windows-1252");
          }
        }
        utf8::appendCodePoint(out, cp);
      }
      return out;
    }
    case Charset::utf16:
      if (body.starts_with("\xFF\xFE")) {
        return decodeUtf16(body.substr(2), false);
      }
      if (body.starts_with("\xFE\xFF")) {
        return decodeUtf16(body.substr(2), true);
      }
      // Without a byte order mark, UTF-16 is read big-endian.
      return decodeUtf16(body, true);
    case Charset::utf16le:
      // A leading byte order mark in the named order is dropped.
      if (body.starts_with("\xFF\xFE")) {
        body.remove_prefix(2);
      }
      return decodeUtf16(body, false);
    case Charset::utf16be:
      if (body.starts_with("\xFE\xFF")) {
        body.remove_prefix(2);
      }
      return decodeUtf16(body, true);
  }
  return std::string(body);
}

PathBody parsePathBody(std::string_view json) {
  const boost::json::object object = parseObject(json);
  return PathBody{stringField(object, "path")};
}

RenameBody parseRenameBody(std::string_view json) {
  const boost::json::object object = parseObject(json);
  // Either field may be absent, and other keys are ignored.
  return RenameBody{stringField(object, "oldPath"), stringField(object, "newName")};
}

}  // namespace pelmar::changes
