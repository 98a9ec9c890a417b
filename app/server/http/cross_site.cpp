/*
 * Decides whether a request's Origin names another site by parsing the Origin's authority and the
 * Host header alike into a lower-cased host and a numeric port and comparing them. The Origin's
 * default port comes from its scheme; the Host header's default is 80.
 */
#include "server/http/cross_site.h"

#include "server/http/utf8.h"

#include <string>

namespace pelmar::web {

namespace {

struct Authority {
  std::string host;
  int port = 0;
};

// host, host:port, [v6], [v6]:port. Nothing else: no user, no path.
std::optional<Authority> parseAuthority(std::string_view text, int defaultPort) {
  Authority result;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    result.host = utf8::asciiLowered(text.substr(0, close + 1));
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    // Without brackets the last ":" splits off the port, and with no colon the whole text is the
    // host. An empty port, as in "box:", takes the default.
    const std::size_t colon = text.rfind(':');
    result.host = utf8::asciiLowered(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
    }
  }
  if (result.host.empty() || (result.host.front() != '[' &&
                              result.host.find_first_of(":/?#@[] \t") != std::string::npos)) {
    return std::nullopt;
  }
  if (port.empty()) {
    result.port = defaultPort;
  } else {
    // Allowing at most five digits keeps the sum below from overflowing before the 65535 check.
    if (port.size() > 5) {
      return std::nullopt;
    }
    for (const char c : port) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      result.port = result.port * 10 + (c - '0');
    }
    if (result.port > 65535) {
      return std::nullopt;
    }
  }
  return result;
}

}  // namespace

bool isCrossSiteRequest(std::optional<std::string_view> origin,
                        std::optional<std::string_view> host) {
  if (!origin) {
    return false;
  }
  const std::size_t separator = origin->find("://");
  if (separator == std::string_view::npos || !host) {
    return true;
  }
  const std::string scheme = utf8::asciiLowered(origin->substr(0, separator));
  const int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  const std::optional<Authority> from = parseAuthority(origin->substr(separator + 3), defaultPort);
  const std::optional<Authority> own = parseAuthority(utf8::trimBlanks(*host), 80);
  if (!from || !own) {
    return true;
  }
  return scheme != "http" || from->host != own->host || from->port != own->port;
}

}  // namespace pelmar::web
