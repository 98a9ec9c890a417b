#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace pelmar::testing {
namespace {

// Null removes the variable, and the zone falls back to the system's.
void setZoneVariable(const char* zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone != nullptr ? zone : "");
  _tzset();
#else
  if (zone != nullptr) {
    setenv("TZ", zone, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

}  // namespace

LocalZone::LocalZone() {
  if (const char* zone = std::getenv("TZ")) _saved = zone;
}

LocalZone::~LocalZone() {
  setZoneVariable(_saved ? _saved->c_str() : nullptr);
}

void LocalZone::set(const char* zone) {
  setZoneVariable(zone);
}

}  // namespace pelmar::testing
