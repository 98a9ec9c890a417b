#pragma once

#include <chrono>

// Every time limit that the share server puts on its clients, in one place. A client that
// holds a connection without making progress loses it, so that idle or half-sent connections
// cannot pile up; the values are those common among web servers.
namespace pelmar::web {

// The whole request head, from the moment the connection is accepted, or from the first byte
// of a later request on a kept-alive connection.
inline constexpr auto kHeadTimeout = std::chrono::seconds(30);
// A kept-alive connection on which no new request starts is closed.
inline constexpr auto kKeepAliveTimeout = std::chrono::seconds(60);
// A request body that stops arriving: the request ends as a broken transfer.
inline constexpr auto kBodyStallTimeout = std::chrono::seconds(60);
// One write of a reply that the client stops reading (a paused video may do so for a while).
inline constexpr auto kIoTimeout = std::chrono::minutes(2);
// Draining what the client still sends after an early reply.
inline constexpr auto kLingerTimeout = std::chrono::seconds(2);
// The live-update channel: the handshake, and the silence after which the server pings a
// client (at half of it) and then drops it (Beast's suggested values for a server).
inline constexpr auto kLiveUpdateHandshakeTimeout = std::chrono::seconds(30);
inline constexpr auto kLiveUpdateIdleTimeout = std::chrono::seconds(300);
// A frame to a live-update client that has not left after this long, with more waiting behind
// it, shows a client that stopped reading (see kMaxQueuedMessages).
inline constexpr auto kLiveUpdateWriteStall = std::chrono::seconds(1);
// A while after a refused connection during which the same address is not logged again.
inline constexpr auto kRefusalLogInterval = std::chrono::minutes(1);
// How long the accept loop waits before trying again when the process is out of descriptors.
inline constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(50);
inline constexpr auto kAcceptRetryLongest = std::chrono::seconds(1);

}  // namespace pelmar::web
