/*
 * Decides whether each new connection may open, from a total cap and per-address caps, and returns
 * a move-only Ticket whose destruction gives the place back. admit counts an HTTP connection,
 * upgrade moves that count to the live-update side, and release undoes whichever kind the ticket
 * last held; all three take the one mutex.
 */
#include "server/net/connection_gate.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace pelmar::web {

namespace {

// Past this many addresses remembered for the refusal log, the stale ones are forgotten.
constexpr std::size_t kRememberedRefusals = 1024;
constexpr std::size_t kSmallestTotal = 16;

// An explicit limits.total wins; otherwise descriptors decide, e.g. a limit of 1024 gives (1024 -
// 128) / 2 = 448 connections, while any limit up to 128 + 2 * 16 = 160 gives the floor of 16.
std::size_t totalFor(const ConnectionLimits& limits, std::size_t descriptorLimit) {
  if (limits.total > 0) return limits.total;
  if (descriptorLimit == 0) return kTotalConnectionsWithoutLimit;
  // A connection may hold a file open (a download, an upload) beside its socket.
  const std::size_t perConnection = 2;
  if (descriptorLimit <= kReservedDescriptors + perConnection * kSmallestTotal) {
    return kSmallestTotal;
  }
  return (descriptorLimit - kReservedDescriptors) / perConnection;
}

}  // namespace

ConnectionGate::Ticket::Ticket(Ticket&& other) noexcept
    : _gate(std::exchange(other._gate, nullptr)),
      _address(std::move(other._address)),
      _kind(other._kind),
      _spare(other._spare) {}

ConnectionGate::Ticket& ConnectionGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // Gives back the place this ticket already holds, so that overwriting it does not leave a
    // count behind.
    release();
    _gate = std::exchange(other._gate, nullptr);
    _address = other._address;
    _kind = other._kind;
    _spare = other._spare;
  }
  return *this;
}

ConnectionGate::Ticket::~Ticket() {
  release();
}

void ConnectionGate::Ticket::release() {
  if (_gate != nullptr) std::exchange(_gate, nullptr)->release(_address, _kind);
}

// With a total of 448, HTTP gets 448 - 448 / 4 = 336 places and 112 stay for live-update clients.
ConnectionGate::ConnectionGate(const ConnectionLimits& limits, std::size_t descriptorLimit)
    : _httpPerAddress(limits.httpPerAddress),
      _liveUpdatePerAddress(limits.liveUpdatePerAddress),
      _total(totalFor(limits, descriptorLimit)),
      _httpTotal(_total - _total / kLiveUpdateShareDivisor) {}

ConnectionGate::Ticket ConnectionGate::admit(const boost::asio::ip::address& address) {
  std::lock_guard lock(_mutex);
  // Both kinds count here, so HTTP connections cannot take the places live-update clients hold.
  if (_all.http + _all.liveUpdate >= _total) {
    logRefusal(address, "the share holds as many connections as it allows", _total);
    return {};
  }
  auto& counts = _byAddress[address];
  if (counts.http >= _httpPerAddress) {
    logRefusal(address, "this address holds as many connections as it may", _httpPerAddress);
    return {};
  }
  // Read before the increment: with 336 HTTP places, the connection arriving while 336 are open is
  // the first spare one.
  const bool spare = _all.http >= _httpTotal;
  ++counts.http;
  ++_all.http;
  Ticket ticket{this, address, Kind::http};
  ticket._spare = spare;
  return ticket;
}

bool ConnectionGate::upgrade(Ticket& ticket) {
  // Checked before the lock; no total check follows, since one HTTP place becomes one live-update
  // place.
  if (ticket._gate != this || ticket._kind != Kind::http) return false;
  std::lock_guard lock(_mutex);
  auto& counts = _byAddress[ticket._address];
  if (counts.liveUpdate >= _liveUpdatePerAddress) {
    logRefusal(ticket._address, "this address holds as many live-update connections as it may",
               _liveUpdatePerAddress);
    return false;
  }
  // The HTTP place it gives back is taken by the live-update one: the sum does not change.
  --counts.http;
  --_all.http;
  ++counts.liveUpdate;
  ++_all.liveUpdate;
  ticket._kind = Kind::liveUpdate;
  ticket._spare = false;
  return true;
}

void ConnectionGate::release(const boost::asio::ip::address& address, Kind kind) {
  std::lock_guard lock(_mutex);
  auto it = _byAddress.find(address);
  // An address with no entry has nothing to give back.
  if (it == _byAddress.end()) return;
  auto& counts = it->second;
  if (kind == Kind::http) {
    --counts.http;
    --_all.http;
  } else {
    --counts.liveUpdate;
    --_all.liveUpdate;
  }
  // Dropping empty entries keeps the map to addresses with open connections.
  if (counts.http == 0 && counts.liveUpdate == 0) _byAddress.erase(it);
}

// Under the lock. A device that keeps reconnecting would otherwise fill standard error.
void ConnectionGate::logRefusal(const boost::asio::ip::address& address, const char* why,
                                std::size_t cap) {
  const auto now = std::chrono::steady_clock::now();
  // A first refusal of an address is logged; later ones only once kRefusalLogInterval has passed
  // since its last line.
  auto [it, fresh] = _lastLogged.try_emplace(address, now);
  if (!fresh) {
    if (now - it->second < kRefusalLogInterval) return;
    it->second = now;
  }
  // The address being logged survives the pruning, its time having just been set to now.
  if (_lastLogged.size() > kRememberedRefusals) {
    std::erase_if(_lastLogged,
                  [&](const auto& entry) { return now - entry.second >= kRefusalLogInterval; });
  }
  const std::string line = "Refused a connection from " + address.to_string() + ": " + why + " (" +
                           std::to_string(cap) +
                           "); further refusals of this address are not logged for a minute\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace pelmar::web
