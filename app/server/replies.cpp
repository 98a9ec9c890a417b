/*
 * Builds the server's HTTP replies on Boost.Beast string responses. The reply factories pick a
 * Content-Type and pass through one private builder that sets the body and its length. `refusal`
 * maps a Refusal to its status and text, and `dressReply` finishes any reply with the version, the
 * common headers, HEAD handling and keep-alive. `htmlErrorPage` escapes every text it puts in
 * markup, and `httpDate` formats the Date header that `addCommonHeaders` stamps.
 */
#include "server/replies.h"

#include <ctime>

namespace pelmar::web {

namespace http = boost::beast::http;

bool isAscii(std::string_view text) {
  // Iterating as unsigned char makes every byte from 0x80 up fail, so any multi-byte UTF-8
  // sequence counts as non-ASCII; an empty view counts as ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string_view jsonContentType(std::string_view json) {
  return isAscii(json) ? "application/json" : "application/json; charset=utf-8";
}

std::string_view textContentType(std::string_view text) {
  return isAscii(text) ? "text/plain; charset=utf-8" : "application/octet-stream; charset=utf-8";
}

namespace {

StringReply makeReply(http::status status, std::string_view contentType, std::string body,
                      unsigned version) {
  StringReply reply{status, version};
  reply.set(http::field::content_type, contentType);
  reply.body() = std::move(body);
  // prepare_payload sets Content-Length from the body just assigned, so the body must be in place
  // before this call.
  reply.prepare_payload();
  return reply;
}

}  // namespace

StringReply textReply(http::status status, std::string_view text, unsigned version) {
  return makeReply(status, textContentType(text), std::string(text), version);
}

StringReply jsonReply(http::status status, std::string json, unsigned version) {
  // The type is taken before the move below, because json is left empty once it is moved into
  // makeReply.
  auto type = jsonContentType(json);
  return makeReply(status, type, std::move(json), version);
}

StringReply plainReply(http::status status, std::string_view text, unsigned version) {
  return makeReply(status, "text/plain", std::string(text), version);
}

StringReply refusal(Refusal why, unsigned version) {
  // RefusalReply decides whether the text goes out as bare text/plain or with the
  // charset-dependent type of textReply.
  const RefusalReply what = refusalReply(why);
  return what.plain ? plainReply(what.status, what.text, version)
                    : textReply(what.status, what.text, version);
}

StringReply internalError(unsigned version) {
  return plainReply(http::status::internal_server_error, kInternalError, version);
}

void dressReply(StringReply& reply, unsigned version, bool head, bool keepAlive) {
  reply.version(version);
  addCommonHeaders(reply);
  if (head) {
    // A HEAD reply keeps the status and headers of its GET but loses the body; clearing the body
    // leaves the Content-Length already set by prepare_payload, so it is zeroed here.
    reply.body().clear();
    reply.content_length(0);
  }
  // Beast writes the Connection header according to the message version, so keep_alive comes after
  // version() is set.
  reply.keep_alive(keepAlive);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  // Reserves only the unescaped size; each escaped character grows the output, e.g. "a<b" (3
  // bytes) becomes "a&lt;b" (6 bytes).
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

StringReply htmlErrorPage(http::status status, std::string_view reason, unsigned version) {
  // For status 404 the line is "404 Not Found"; it serves as both the title and the heading.
  auto statusLine = htmlEscape(std::to_string(static_cast<unsigned>(status)) + " " +
                               std::string(http::obsolete_reason(status)));
  std::string page = "<!DOCTYPE html>\n<html>\n<head><title>" + statusLine +
                     "</title></head>\n<body>\n<h1>" + statusLine + "</h1>\n<p>" +
                     htmlEscape(reason) + "</p>\n</body>\n</html>\n";
  return makeReply(status, "text/html", std::move(page), version);
}

std::string httpDate(std::chrono::system_clock::time_point time) {
  // Indexed by tm_wday and tm_mon, which count from 0 (Sunday, January).
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // to_time_t drops fractions of a second; gmtime_s and gmtime_r take their arguments in opposite
  // orders, and both fill the local tm instead of a shared static buffer.
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  // "Ddd, DD Mon YYYY HH:MM:SS GMT" is 29 characters with a four-digit year, so 40 leaves room.
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

void addCommonHeaders(http::fields& fields) {
  fields.set("X-Powered-By", "PelmarTransfert local");
  // set replaces any earlier value, so dressing a reply twice still leaves one Date, stamped at
  // the latest call.
  fields.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  fields.set("X-Frame-Options", "SAMEORIGIN");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-XSS-Protection", "1; mode=block");
}

}  // namespace pelmar::web
