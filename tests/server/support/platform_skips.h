#pragma once

#include <gtest/gtest.h>

// Cases that cannot run on Windows under wine start with PELMAR_SKIP_ON_WINDOWS(reason), so
// they show as skipped there with the reason, and run everywhere else.
#ifdef _WIN32
#define PELMAR_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define PELMAR_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace pelmar::testing {

inline constexpr const char* kNoLinksUnderWine =
    "wine makes no symbolic link or junction (CreateSymbolicLinkW reports success and makes "
    "none); links made from Linux are checked against pelmar_share.exe instead";
inline constexpr const char* kNoCurlUnderWine =
    "curl is a Linux program that a test under wine cannot start; pelmar_share.exe gets the same "
    "uploads from Linux instead";
inline constexpr const char* kNoCurlDownloadUnderWine =
    "curl is a Linux program that a test under wine cannot start; pelmar_share.exe is asked "
    "from Linux for a large download and a resumed one instead";

// False under wine, whose CreateSymbolicLinkW reports success and makes no link. Cases of a
// table that need a link are left out there.
bool canMakeLinks();

}  // namespace pelmar::testing
