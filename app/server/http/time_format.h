#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pelmar {

// Local time as YYYY-MM-DDTHH:MM:SS.mmm, with three more digits when the microseconds are not
// zero. Used by the listing's "modified" and the request log.
std::string isoLocalTime(std::chrono::system_clock::time_point time);

// The same, appended to `out`, for a time given as whole seconds since the epoch and the
// microseconds (0..999999) after them: file times reach beyond the years that
// system_clock's nanoseconds can hold.
void appendIsoLocalTime(std::string& out, std::int64_t secondsSinceEpoch, std::int32_t micros);

// The same with a space between date and time, for the "[ERROR] " log line.
std::string spacedLocalTime(std::chrono::system_clock::time_point time);

// An elapsed time as H:MM:SS.ffffff (microseconds).
std::string elapsedTime(std::chrono::microseconds elapsed);

}  // namespace pelmar
