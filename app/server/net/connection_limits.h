#pragma once

#include "server/net/timeouts.h"

#include <chrono>
#include <cstddef>

namespace pelmar::web {

// Connections that one client address may hold at once. A browser opens six per server; the
// rest is room for several tabs and devices behind one address.
inline constexpr std::size_t kHttpConnectionsPerAddress = 64;
inline constexpr std::size_t kLiveUpdateConnectionsPerAddress = 16;
// Descriptors kept out of the connection cap: the listener, files being read or written, the
// blocking pool's tree walks, standard streams.
inline constexpr std::size_t kReservedDescriptors = 128;
// Of the connections allowed in all, this fraction is kept for live-update clients, so that a
// flood of HTTP connections cannot keep every device from hearing of changes.
inline constexpr std::size_t kLiveUpdateShareDivisor = 4;
// Messages waiting behind the one in flight to a live-update client, past which the client is
// dropped when its socket has taken nothing for kLiveUpdateWriteStall: it stopped reading. A
// client that reads may still see a long queue for a moment, when many changes come at once.
inline constexpr std::size_t kMaxQueuedMessages = 32;
// Connections in all where the system sets no descriptor limit that the process can read.
inline constexpr std::size_t kTotalConnectionsWithoutLimit = 8192;

// The limits one running server enforces. The defaults are the constants above; tests and
// benchmarks shorten the time limits so that they do not wait for minutes.
struct ConnectionLimits {
  using Duration = std::chrono::steady_clock::duration;

  Duration headTimeout = kHeadTimeout;
  Duration keepAliveTimeout = kKeepAliveTimeout;
  Duration bodyStallTimeout = kBodyStallTimeout;
  Duration liveUpdateIdleTimeout = kLiveUpdateIdleTimeout;
  std::size_t httpPerAddress = kHttpConnectionsPerAddress;
  std::size_t liveUpdatePerAddress = kLiveUpdateConnectionsPerAddress;
  // Every connection at once; 0 means: derived from the process's descriptor limit at start,
  // with two descriptors for each connection (its socket and a file it sends or receives).
  std::size_t total = 0;
};

}  // namespace pelmar::web
