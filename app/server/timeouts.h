#pragma once

#include <chrono>

// How long one HTTP connection may wait on its client.
namespace pelmar::web {

inline constexpr auto kIdleTimeout = std::chrono::minutes(5);  // between requests
inline constexpr auto kIoTimeout = std::chrono::minutes(2);    // for one read or write to progress
inline constexpr auto kLingerTimeout = std::chrono::seconds(2);  // draining after an early reply

}  // namespace pelmar::web
