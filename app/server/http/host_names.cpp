/*
 * Keeps a lower-cased list of allowed host names and checks Host header values against it. The
 * value is split into a name and an optional port, and the port must be decimal and at most 65535.
 * IP literals pass without consulting the list. The constructor seeds the list from this machine's
 * host name.
 */
#include "server/http/host_names.h"

#include "server/http/utf8.h"

#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>

namespace pelmar::web {

namespace {

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers of at most 255, dot-separated: the only form in which a browser sends
// an IPv4 address (it rewrites the others before sending).
bool isIpv4Literal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view number = part < 3 ? text.substr(0, dot) : text;
    // The digit and size tests run before std::stoi, so it only ever parses one to three digits.
    if ((part < 3 && dot == std::string_view::npos) || !isDigits(number) || number.size() > 3 ||
        std::stoi(std::string(number)) > 255) {
      return false;
    }
    text.remove_prefix(part < 3 ? dot + 1 : text.size());
  }
  return true;
}

// Hex digits, colons and dots only: no zone ("%eth0"), which browsers never send.
bool isIpv6Literal(std::string_view text) {
  // The character filter rejects zones and other text before boost parses what remains.
  if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

}  // namespace

HostNames::HostNames() {
  allow("localhost");
  boost::system::error_code ec;
  std::string machine = boost::asio::ip::host_name(ec);
  if (ec || machine.empty()) return;
  machine = utf8::asciiLowered(machine);
  constexpr std::string_view kLocal = ".local";
  // Example: a machine named "Nas.local" allows "nas" and "nas.local"; one named "nas" gets the
  // same two.
  if (machine.ends_with(kLocal)) machine.resize(machine.size() - kLocal.size());
  allow(machine);
  allow(machine + std::string(kLocal));
}

void HostNames::allow(std::string_view name) {
  std::string entry = utf8::asciiLowered(name);
  // Empty names and duplicates are ignored.
  if (!entry.empty() && std::find(_names.begin(), _names.end(), entry) == _names.end()) {
    _names.push_back(std::move(entry));
  }
}

bool HostNames::allows(std::string_view host) const {
  if (host.empty()) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    if (!isIpv6Literal(name)) return false;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  // RFC 3986 §3.2.3: the port may be empty.
  if (!port.empty() &&
      (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535)) {
    return false;
  }
  // Any IPv4 literal or bracketed IPv6 address passes whatever the list holds; only names are
  // looked up.
  if (host.front() == '[' || isIpv4Literal(name)) return true;
  return std::find(_names.begin(), _names.end(), utf8::asciiLowered(name)) != _names.end();
}

}  // namespace pelmar::web
