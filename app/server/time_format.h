#pragma once

#include <chrono>
#include <string>

namespace pelmar {

// Local time as YYYY-MM-DDTHH:MM:SS.mmm, with three more digits when the microseconds are not
// zero. Used by the listing's "modified" and the request log.
std::string isoLocalTime(std::chrono::system_clock::time_point time);

// The same with a space between date and time, for the "[ERROR] " log line.
std::string spacedLocalTime(std::chrono::system_clock::time_point time);

// An elapsed time as H:MM:SS.ffffff (microseconds).
std::string elapsedTime(std::chrono::microseconds elapsed);

}  // namespace pelmar
