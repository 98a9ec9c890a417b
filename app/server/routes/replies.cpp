#include "server/routes/replies.h"

#include "server/routes/failure_texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace pelmar::web {

namespace http = boost::beast::http;

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string_view jsonContentType(std::string_view json) {
  return isAscii(json) ? "application/json" : "application/json; charset=utf-8";
}

std::string_view textContentType(std::string_view /*text*/) {
  // Whatever its characters: a browser shows a text with accents rather than downloading it.
  return "text/plain; charset=utf-8";
}

namespace {

StringReply makeReply(http::status status, std::string_view contentType, std::string body,
                      unsigned version) {
  StringReply reply{status, version};
  reply.set(http::field::content_type, contentType);
  reply.body() = std::move(body);
  reply.prepare_payload();
  return reply;
}

}  // namespace

namespace {

// The page shows a reply's text to its user only when the server says it is French: system
// messages passed on as they are would often be English.
void markFrench(StringReply& reply) {
  reply.set(http::field::content_language, "fr");
}

}  // namespace

StringReply textReply(http::status status, std::string_view text, unsigned version) {
  StringReply reply = makeReply(status, textContentType(text), std::string(text), version);
  if (isUserFailureText(text)) markFrench(reply);
  return reply;
}

StringReply jsonReply(http::status status, std::string json, unsigned version) {
  auto type = jsonContentType(json);
  return makeReply(status, type, std::move(json), version);
}

StringReply plainReply(http::status status, std::string_view text, unsigned version) {
  return makeReply(status, "text/plain", std::string(text), version);
}

StringReply refusal(Refusal why, unsigned version) {
  const RefusalReply what = refusalReply(why);
  StringReply reply = what.plain ? plainReply(what.status, what.text, version)
                                 : textReply(what.status, what.text, version);
  if (what.french) markFrench(reply);
  return reply;
}

StringReply internalError(unsigned version) {
  return plainReply(http::status::internal_server_error, kInternalError, version);
}

void dressReply(StringReply& reply, unsigned version, bool head, bool keepAlive) {
  reply.version(version);
  addCommonHeaders(reply);
  // RFC 9110 §8.6: a 304 that told a length of 0 would tell a cache that the file is empty.
  if (!bodyAllowed(reply.result())) reply.erase(http::field::content_length);
  if (head) {
    // RFC 9110 §8.6: the length that GET would have sent, never another.
    if (!reply.has_content_length() && bodyAllowed(reply.result())) {
      reply.content_length(reply.body().size());
    }
    reply.body().clear();
  }
  reply.keep_alive(keepAlive);
}

std::string htmlEscape(std::string_view text) {
  std::string out;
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
  auto statusLine = htmlEscape(std::to_string(static_cast<unsigned>(status)) + " " +
                               std::string(http::obsolete_reason(status)));
  std::string page = "<!DOCTYPE html>\n<html>\n<head><title>" + statusLine +
                     "</title></head>\n<body>\n<h1>" + statusLine + "</h1>\n<p>" +
                     htmlEscape(reason) + "</p>\n</body>\n</html>\n";
  return makeReply(status, "text/html", std::move(page), version);
}

std::string httpDate(std::chrono::system_clock::time_point time) {
  return httpDate(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

// From the civil calendar rather than the C library's gmtime, which stops at the year 3000 on
// Windows.
std::string httpDate(std::int64_t secondsSinceEpoch) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  constexpr std::int64_t kDay = 86400;
  // Beyond what four year digits write: the nearest date that they do.
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31 23:59:59
  const std::int64_t seconds = std::clamp(secondsSinceEpoch, kFirst, kLast);
  std::int64_t days = seconds / kDay;
  if (seconds % kDay < 0) --days;
  const std::int64_t within = seconds - (days * kDay);
  const std::chrono::sys_days date{std::chrono::days{days}};
  const std::chrono::year_month_day ymd{date};
  const std::chrono::weekday weekday{date};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(within / 3600), static_cast<int>(within / 60 % 60),
                static_cast<int>(within % 60));
  return text;
}

bool bodyAllowed(http::status status) {
  return http::to_status_class(status) != http::status_class::informational &&
         status != http::status::no_content && status != http::status::not_modified;
}

void addCommonHeaders(http::fields& fields) {
  fields.set("X-Powered-By", "PelmarTransfert local");
  fields.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  fields.set("X-Frame-Options", "SAMEORIGIN");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("X-XSS-Protection", "1; mode=block");
  // A page of another site must not read the share through a <script> or <img> tag.
  fields.set("Cross-Origin-Resource-Policy", "same-origin");
}

}  // namespace pelmar::web
