#pragma once

#include "server/routes/refusals.h"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// How every reply of the share server is labelled and dressed.
namespace pelmar::web {

using StringReply = boost::beast::http::response<boost::beast::http::string_body>;

bool isAscii(std::string_view text);

// "application/json", with "; charset=utf-8" when the text holds anything beyond ASCII.
std::string_view jsonContentType(std::string_view json);
// "text/plain; charset=utf-8", whatever the text holds.
std::string_view textContentType(std::string_view text);

StringReply textReply(boost::beast::http::status status, std::string_view text, unsigned version);
StringReply jsonReply(boost::beast::http::status status, std::string json, unsigned version);
// The two fixed texts that go out as bare "text/plain".
StringReply plainReply(boost::beast::http::status status, std::string_view text, unsigned version);
StringReply refusal(Refusal why, unsigned version);
// The generic 500 "Internal Server Error".
StringReply internalError(unsigned version);
// A minimal HTML page: the status line as title and heading, the reason as its paragraph.
StringReply htmlErrorPage(boost::beast::http::status status, std::string_view reason,
                          unsigned version);

// RFC 9110 IMF-fixdate, always in English whatever the process locale.
std::string httpDate(std::chrono::system_clock::time_point time);
// The same for whole seconds since 1970: file times reach beyond the years that
// system_clock's nanoseconds hold.
std::string httpDate(std::int64_t secondsSinceEpoch);

// Whether a reply of this status may carry a body (not 1xx, 204 or 304).
bool bodyAllowed(boost::beast::http::status status);

// Date, X-Powered-By and the three protective headers, carried by every reply but the 101.
void addCommonHeaders(boost::beast::http::fields& fields);

// Makes `reply` ready to leave as the answer to a request of `version`: the common headers,
// the connection kept or not, and for HEAD the status and headers alone, with the
// content-length that the body would have had.
void dressReply(StringReply& reply, unsigned version, bool head, bool keepAlive);

std::string htmlEscape(std::string_view text);

}  // namespace pelmar::web
