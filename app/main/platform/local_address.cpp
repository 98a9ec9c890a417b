#include "main/platform/local_address.h"

#include <QNetworkInterface>

namespace pelmar {

std::optional<QString> pickLocalIpv4(const InterfaceAddresses& interfaces) {
  for (const auto& addresses : interfaces) {
    for (const QHostAddress& address : addresses) {
      if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
      if (address.isLoopback() || address.isLinkLocal()) continue;
      return address.toString();
    }
  }
  return std::nullopt;
}

InterfaceAddresses systemInterfaceAddresses() {
  InterfaceAddresses result;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    QList<QHostAddress> addresses;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      addresses.append(entry.ip());
    }
    result.append(addresses);
  }
  return result;
}

InterfaceLister& interfaceLister() {
  static InterfaceLister lister = &systemInterfaceAddresses;
  return lister;
}

}  // namespace pelmar
