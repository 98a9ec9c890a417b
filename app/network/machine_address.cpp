/*
 * Picks the address that other devices of the local network can reach this machine at. ipv4Parts
 * accepts only text made of four dot-separated numbers, and pickMachineAddress walks the
 * interfaces in order, skipping any that are down, not running or loopback, then any address that
 * is not such text or is 127.x, 169.254.x or 0.0.0.0. machineAddress falls back to 127.0.0.1.
 */
#include "network/machine_address.h"

#include <array>
#include <charconv>

namespace pelmar {

namespace {

// The four numbers of a dotted IPv4 address; nothing for any other text.
std::optional<std::array<int, 4>> ipv4Parts(const std::string& text) {
  std::array<int, 4> parts{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at || next - at > 3 || parts[i] > 255) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<std::string> pickMachineAddress(const std::vector<NetworkInterface>& interfaces) {
  for (const NetworkInterface& nic : interfaces) {
    if (!nic.up || !nic.running || nic.loopback) continue;
    for (const std::string& address : nic.addresses) {
      const auto parts = ipv4Parts(address);
      if (!parts) continue;
      const auto [a, b, c, d] = *parts;
      if (a == 127 || (a == 169 && b == 254) || (a == 0 && b == 0 && c == 0 && d == 0)) continue;
      return address;
    }
  }
  return std::nullopt;
}

std::string machineAddress() {
  return pickMachineAddress(systemNetworkInterfaces()).value_or("127.0.0.1");
}

}  // namespace pelmar
