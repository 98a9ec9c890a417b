#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

// The request log on standard output and the error report on standard error. Each line (or
// block of lines) is written whole, so lines from several connections never interleave.
namespace pelmar::web {

struct RequestStamp {
  std::chrono::system_clock::time_point arrival;
  std::chrono::steady_clock::time_point arrivalSteady;
  std::string method;  // upper-cased
  std::string target;  // path, then "?" and the query when the query is not empty

  std::chrono::microseconds elapsed() const;
};

// "<arrival> <elapsed, 15 wide> <method, 7 wide> [<status>] <target>"
std::string formatRequestLine(const RequestStamp& stamp, unsigned status);
void logRequest(const RequestStamp& stamp, unsigned status);

// The "[ERROR] " line on standard output (in place of the request line) and the
// "ERROR - " report on standard error.
void logFailure(const RequestStamp& stamp, const std::exception_ptr& error);

// A line on standard error for a request refused because its Host header names neither an
// address nor a name of this machine; the name is written with its unprintable bytes escaped.
void logRefusedHost(const RequestStamp& stamp, std::string_view host);

// "<exception type>: <message>", then one indented line per nested exception.
std::string describeException(const std::exception_ptr& error);

}  // namespace pelmar::web
