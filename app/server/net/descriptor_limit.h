#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>

// The process's budget of open descriptors, which every connection draws on. The calls that
// differ between systems live here and nowhere else.
namespace pelmar::web {

// Raises the process's soft limit of open files to its hard limit, as servers commonly do,
// and returns the limit then in force; 0 when the system has no such limit to read.
std::size_t raiseDescriptorLimit();

// True when an accept failed because the process or the whole system ran out of descriptors
// (or socket buffers): the connection is still waiting and can be taken once one is free.
bool isOutOfDescriptors(const boost::system::error_code& ec);

}  // namespace pelmar::web
