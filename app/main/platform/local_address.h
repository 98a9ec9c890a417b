#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "network/machine_address.h"

namespace pelmar {

using InterfaceAddresses = std::vector<NetworkInterface>;
using InterfaceLister = std::function<InterfaceAddresses()>;

// The machine's address that the share shows, as pelmar_share chooses it (pickMachineAddress).
std::optional<QString> pickLocalIpv4(const InterfaceAddresses& interfaces);

// The system's list; tests put their own in its place.
InterfaceAddresses systemInterfaceAddresses();
InterfaceLister& interfaceLister();

}  // namespace pelmar
