/*
 * Turns the address pickMachineAddress chooses into a QString, and keeps one process-wide lister,
 * the system's by default, that callers may replace.
 */
#include "main/platform/local_address.h"

namespace pelmar {

std::optional<QString> pickLocalIpv4(const InterfaceAddresses& interfaces) {
  const std::optional<std::string> address = pickMachineAddress(interfaces);
  if (!address) return std::nullopt;
  return QString::fromStdString(*address);
}

InterfaceAddresses systemInterfaceAddresses() {
  return systemNetworkInterfaces();
}

InterfaceLister& interfaceLister() {
  static InterfaceLister lister = &systemInterfaceAddresses;
  return lister;
}

}  // namespace pelmar
