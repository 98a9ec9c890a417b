#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pelmar {

// The addresses of each network interface, interfaces and addresses in the system's order.
using InterfaceAddresses = QList<QList<QHostAddress>>;
using InterfaceLister = std::function<InterfaceAddresses()>;

// The first IPv4 address that is neither loopback nor link-local, as dotted text.
std::optional<QString> pickLocalIpv4(const InterfaceAddresses& interfaces);

// The system's list; tests put their own in its place.
InterfaceAddresses systemInterfaceAddresses();
InterfaceLister& interfaceLister();

}  // namespace pelmar
