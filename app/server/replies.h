#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <string>
#include <string_view>

// How every reply of the share server is labelled and dressed.
namespace pelmar::web {

using StringReply = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view kRouteNotFound = "Route not found";
inline constexpr std::string_view kBadRequest = "Bad Request";
inline constexpr std::string_view kInternalError = "Internal Server Error";
inline constexpr std::string_view kHostRefused =
    "Accès refusé : cette adresse ne désigne pas ce partage";

bool isAscii(std::string_view text);

// "application/json", with "; charset=utf-8" when the text holds anything beyond ASCII.
std::string_view jsonContentType(std::string_view json);
// "text/plain; charset=utf-8" for ASCII, "application/octet-stream; charset=utf-8" otherwise.
std::string_view textContentType(std::string_view text);

StringReply textReply(boost::beast::http::status status, std::string_view text, unsigned version);
StringReply jsonReply(boost::beast::http::status status, std::string json, unsigned version);
// The two fixed texts that go out as bare "text/plain".
StringReply plainReply(boost::beast::http::status status, std::string_view text, unsigned version);
// A minimal HTML page: the status line as title and heading, the reason as its paragraph.
StringReply htmlErrorPage(boost::beast::http::status status, std::string_view reason,
                          unsigned version);

// RFC 7231 IMF-fixdate, always in English whatever the process locale.
std::string httpDate(std::chrono::system_clock::time_point time);

// Date, X-Powered-By and the three protective headers, carried by every reply but the 101.
void addCommonHeaders(boost::beast::http::fields& fields);

std::string htmlEscape(std::string_view text);

}  // namespace pelmar::web
