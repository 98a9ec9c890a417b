#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmar {

// One network interface as the system lists it, its addresses as text (IPv4 dotted, IPv6 too).
struct NetworkInterface {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  std::vector<std::string> addresses;
};

// The address that other devices of the network reach this machine by: the first IPv4 address,
// in the system's order, of an interface that is up, running and not loopback, that is neither
// loopback (127/8) nor link-local (169.254/16, given by no network). Nothing when there is none.
std::optional<std::string> pickMachineAddress(const std::vector<NetworkInterface>& interfaces);

// The system's interfaces, in its order; none when they cannot be listed.
std::vector<NetworkInterface> systemNetworkInterfaces();

// pickMachineAddress() over the system's interfaces, or "127.0.0.1".
std::string machineAddress();

}  // namespace pelmar
