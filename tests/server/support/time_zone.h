#pragma once

#include <optional>
#include <string>

namespace pelmar::testing {

// Sets the local time zone of the process from a TZ text, which needs no time-zone database:
// "UTC0", or "XYZ-2" for two hours east of UTC. The zone found at construction comes back
// when the object goes.
class LocalZone {
 public:
  LocalZone();
  ~LocalZone();
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  void set(const char* zone);

 private:
  std::optional<std::string> _saved;
};

}  // namespace pelmar::testing
