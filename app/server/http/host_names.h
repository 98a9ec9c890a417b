#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which names a request may give in its Host header. A page of another web site can make its
// own name point at this machine (DNS rebinding); the browser then treats the share as that
// site and lets the page read it. Such a request names the other site in its Host header, so
// only addresses and this machine's own names are answered.
namespace pelmar::web {

class HostNames {
 public:
  // "localhost" and this machine's host name, with and without ".local".
  HostNames();

  // Lets in one more name (a NAS box that users reach by a DNS name of its own).
  void allow(std::string_view name);

  // True for the value of a Host header (RFC 9110 §7.2: host, then an optional ":port") that
  // names an IPv4 address, an IPv6 address in brackets, or one of the allowed names (in any
  // case).
  bool allows(std::string_view host) const;

 private:
  std::vector<std::string> _names;  // lower-cased
};

}  // namespace pelmar::web
