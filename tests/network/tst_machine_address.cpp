/*
 * Checks how pickMachineAddress picks one address from a list of interfaces, and that the system's
 * own interface list holds its loopback interface. The table test builds NetworkInterface values
 * by hand and compares the optional result case by case. Outside Windows, a second test reads the
 * real interfaces and ties machineAddress to the pick over that same list.
 */
#include "network/machine_address.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelmar {
namespace {

// Builds an interface that is up and running, so each case needs only its address list. loopback
// keeps its default, which the flagged case turns on.
NetworkInterface usable(std::vector<std::string> addresses) {
  return {.name = "eth", .up = true, .running = true, .addresses = std::move(addresses)};
}

struct AddressCase {
  const char* name;
  std::vector<NetworkInterface> interfaces;
  std::optional<std::string> expected;
};

TEST(MachineAddress, TakesTheFirstUsableIpv4InSystemOrder) {
  NetworkInterface down = usable({"10.9.9.9"});
  down.up = false;
  NetworkInterface notRunning = usable({"10.8.8.8"});
  notRunning.running = false;
  NetworkInterface loopbackFlagged = usable({"10.7.7.7"});
  loopbackFlagged.loopback = true;
  const std::vector<AddressCase> cases = {
      {"nothing listed", {}, std::nullopt},
      {"loopback addresses only", {usable({"127.0.0.1"}), usable({"::1"})}, std::nullopt},
      {"whole loopback range skipped", {usable({"127.0.1.1", "10.1.2.3"})}, "10.1.2.3"},
      {"link-local skipped", {usable({"169.254.10.20"}), usable({"192.168.1.5"})}, "192.168.1.5"},
      {"169.255 is not link-local", {usable({"169.255.0.1"})}, "169.255.0.1"},
      {"IPv6 skipped", {usable({"fe80::1", "2001:db8::5", "172.16.0.9"})}, "172.16.0.9"},
      {"no address is not an address", {usable({"0.0.0.0", "10.0.0.1"})}, "10.0.0.1"},
      {"an interface that is down is skipped", {down, usable({"192.168.0.2"})}, "192.168.0.2"},
      {"one up but not running is skipped", {notRunning, usable({"192.168.0.3"})}, "192.168.0.3"},
      {"a loopback interface is skipped",
       {loopbackFlagged, usable({"192.168.0.4"})},
       "192.168.0.4"},
      {"first interface wins over a later one",
       {usable({"127.0.0.1"}), usable({"10.0.0.7", "192.168.0.2"}), usable({"192.168.1.1"})},
       "10.0.0.7"},
      {"interface with no address", {usable({}), usable({"192.168.50.1"})}, "192.168.50.1"},
      {"text that is not an address",
       {usable({"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d"})},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The case name is streamed so that a failing row names itself.
    EXPECT_EQ(pickMachineAddress(c.interfaces), c.expected) << c.name;
  }
}

#ifndef _WIN32
// Every Linux machine has its loopback interface: it is listed once, flagged, with its address,
// and never chosen.
TEST(MachineAddress, ListsTheSystemsLoopbackInterfaceOnce) {
  const std::vector<NetworkInterface> interfaces = systemNetworkInterfaces();
  const auto loopback = std::count_if(interfaces.begin(), interfaces.end(),
                                      [](const NetworkInterface& i) { return i.name == "lo"; });
  // ASSERT stops the test here, so the find below cannot return end when it is dereferenced.
  ASSERT_EQ(loopback, 1);
  const auto lo = std::find_if(interfaces.begin(), interfaces.end(),
                               [](const NetworkInterface& i) { return i.name == "lo"; });
  EXPECT_TRUE(lo->up && lo->loopback);
  EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), "127.0.0.1"),
            lo->addresses.end());
  // machineAddress must equal the pick over the same list, with the loopback text when nothing
  // qualifies.
  EXPECT_EQ(machineAddress(), pickMachineAddress(interfaces).value_or("127.0.0.1"));
}
#endif

}  // namespace
}  // namespace pelmar
