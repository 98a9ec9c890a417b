// The system's interfaces from getifaddrs, which gives one entry per address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "network/machine_address.h"

namespace pelmar {

std::vector<NetworkInterface> systemNetworkInterfaces() {
  std::vector<NetworkInterface> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  // getifaddrs gives one entry per address, so entries with the same name are merged into one
  // NetworkInterface, which keeps the flags of its first entry and its place in the order of first
  // appearance.
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    auto nic = std::find_if(interfaces.begin(), interfaces.end(),
                            [it](const NetworkInterface& i) { return i.name == it->ifa_name; });
    if (nic == interfaces.end()) {
      interfaces.push_back({.name = it->ifa_name,
                            .up = (it->ifa_flags & IFF_UP) != 0,
                            .running = (it->ifa_flags & IFF_RUNNING) != 0,
                            .loopback = (it->ifa_flags & IFF_LOOPBACK) != 0,
                            .addresses = {}});
      nic = std::prev(interfaces.end());
    }
    // The interface was already recorded above, so one without any address still appears, with an
    // empty address list.
    if (it->ifa_addr == nullptr) continue;
    // INET6_ADDRSTRLEN is large enough for the text of an IPv6 address and so for an IPv4 one as
    // well.
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    } else {
      // Entries of any other family, such as link-layer ones, add no address.
      continue;
    }
    if (inet_ntop(it->ifa_addr->sa_family, bytes, text, sizeof text) != nullptr) {
      nic->addresses.emplace_back(text);
    }
  }
  // All names and addresses have been copied into std::string by now, so the list can be freed
  // before returning.
  freeifaddrs(list);
  return interfaces;
}

}  // namespace pelmar
