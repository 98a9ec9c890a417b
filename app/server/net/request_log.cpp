/*
 * Writes request lines, refused-host notices and handler failures to standard output and standard
 * error. Each message goes out as one locked write and flush, so messages from different threads
 * do not interleave. A failure is described by rethrowing its exception pointer, naming the type
 * (demangled under GCC-compatible compilers) and message, and following nested causes to a fixed
 * depth. RequestStamp supplies the method, target, arrival time and elapsed time.
 */
#include "server/net/request_log.h"

#include "server/http/time_format.h"

#include <cstdio>
#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace pelmar::web {

namespace {

// A function-local static exists before its first use, whatever order static objects are
// initialised in.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeWhole(std::FILE* stream, const std::string& text) {
  std::lock_guard lock(outputMutex());
  // Flushing under the lock makes each message reach the stream whole before another thread
  // writes.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string typeName(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
#if defined(__GNUG__)
  int status = 0;
  // The demangled name is a malloc'd buffer, freed below; if demangling fails, the raw name from
  // type_info is returned.
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    std::string name = demangled;
    std::free(demangled);
    return name;
  }
#endif
  return type->name();
}

void describeInto(std::string& out, const std::exception_ptr& error, int depth) {
  // The outermost exception is depth 0, so at most nine levels (0 to 8) are described, which
  // bounds the recursion.
  if (depth > 8) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (depth > 0) out += "\n  caused by ";
    out += typeName(&typeid(e)) + ": " + e.what();
    try {
      // Throws only when e carries a nested cause; otherwise nothing is caught and the chain ends
      // here.
      std::rethrow_if_nested(e);
    } catch (...) {
      describeInto(out, std::current_exception(), depth + 1);
    }
  } catch (...) {
    if (depth > 0) out += "\n  caused by ";
#if defined(__GNUG__)
    // An exception not derived from std::exception has no message, so only its type name is shown.
    out += typeName(abi::__cxa_current_exception_type());
#else
    out += "unknown exception";
#endif
  }
}

// Example: pad("GET", 7, false) gives "GET" followed by four spaces; text as wide as width or
// wider is returned unchanged.
std::string pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

std::chrono::microseconds RequestStamp::elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               arrivalSteady);
}

std::string formatRequestLine(const RequestStamp& stamp, unsigned status) {
  return isoLocalTime(stamp.arrival) + ' ' + pad(elapsedTime(stamp.elapsed()), 15, true) + ' ' +
         pad(stamp.method, 7, false) + " [" + std::to_string(status) + "] " + stamp.target;
}

void logRequest(const RequestStamp& stamp, unsigned status) {
  writeWhole(stdout, formatRequestLine(stamp, status) + '\n');
}

std::string describeException(const std::exception_ptr& error) {
  std::string out;
  if (error) describeInto(out, error, 0);
  return out;
}

void logRefusedHost(const RequestStamp& stamp, std::string_view host) {
  std::string shown;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: a tab (0x09) becomes \x09 and a quote becomes \x22, so a host cannot break the line
    // or its quotes.
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  writeWhole(stderr, "Refused " + stamp.method + ' ' + stamp.target + " for the host \"" + shown +
                         "\": neither an address nor a name of this machine\n");
}

void logFailure(const RequestStamp& stamp, const std::exception_ptr& error) {
  std::string description = describeException(error);
  // No symbolised stack is at hand without a heavy dependency; the handler that threw is the
  // frame that matters, so that is what the trace names.
  std::string trace = "    at handler for " + stamp.method + ' ' + stamp.target + '\n';
  // The same failure is written to both streams, each in its own layout.
  writeWhole(stdout, "[ERROR] " + spacedLocalTime(stamp.arrival) + '\t' +
                         elapsedTime(stamp.elapsed()) + '\t' + stamp.method + '\t' + stamp.target +
                         '\n' + description + '\n' + trace);
  writeWhole(stderr, "ERROR - " + spacedLocalTime(std::chrono::system_clock::now()) + '\n' +
                         stamp.method + ' ' + stamp.target + '\n' + "Error thrown by handler.\n" +
                         description + '\n' + trace);
}

}  // namespace pelmar::web
