/*
 * Reads and raises the process's open-file limit, which ConnectionGate turns into a connection
 * cap, and tells accept errors caused by running out of descriptors or buffers; Windows reports no
 * limit.
 */
#include "server/net/descriptor_limit.h"

#include <boost/asio/error.hpp>

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#endif

namespace pelmar::web {

namespace net = boost::asio;

#ifdef _WIN32

// Windows counts sockets against memory, not against a per-process limit of open files.
std::size_t raiseDescriptorLimit() {
  return 0;
}

bool isOutOfDescriptors(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

#else

std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // The soft limit rises to the hard one; when setrlimit fails, the old limit is returned.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // No limit reads as 0, so the gate falls back to kTotalConnectionsWithoutLimit.
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool isOutOfDescriptors(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory ||
         (ec.category() == boost::system::system_category() && ec.value() == ENFILE);
}

#endif

}  // namespace pelmar::web
