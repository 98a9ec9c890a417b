// The system's adapters from GetAdaptersAddresses; "up" there means up and running.
#include <winsock2.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "network/machine_address.h"

namespace pelmar {

std::vector<NetworkInterface> systemNetworkInterfaces() {
  std::vector<NetworkInterface> interfaces;
  // The first attempt uses a 16 KiB buffer.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, so the next attempt
  // resizes to that; three attempts allow for adapters that change between calls.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any other error, or a third overflow, leaves the list empty.
  if (result != NO_ERROR) return interfaces;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // OperStatus alone sets both flags, so `running` never differs from `up` on this platform.
    const bool up = adapter->OperStatus == IfOperStatusUp;
    // AdapterName is the adapter's internal name, not its FriendlyName; a null pointer gives an
    // empty name.
    NetworkInterface nic{.name = adapter->AdapterName ? adapter->AdapterName : "",
                         .up = up,
                         .running = up,
                         .loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK,
                         .addresses = {}};
    // Only unicast addresses are read; the flags above keep anycast, multicast and DNS server
    // addresses out of the result.
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      char text[INET6_ADDRSTRLEN] = {};
      const void* bytes = nullptr;
      if (address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
      } else if (address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      } else {
        continue;
      }
      if (::inet_ntop(address->sa_family, bytes, text, sizeof text) != nullptr) {
        nic.addresses.emplace_back(text);
      }
    }
    // One NetworkInterface per adapter, in the order the system links them.
    interfaces.push_back(std::move(nic));
  }
  return interfaces;
}

}  // namespace pelmar
