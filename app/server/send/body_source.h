#pragma once

#include <cstddef>
#include <span>

namespace pelmar::web {

// A reply body made while it is sent (an archive of a folder). Its pieces are made on the
// file-system pool, one call at a time, the next one while the previous one is being sent.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills the start of `into` with the next bytes of the body and says how many: 0 only at
  // the end. Throws when the body cannot go on; the reply is then cut short.
  virtual std::size_t produce(std::span<char> into) = 0;
};

}  // namespace pelmar::web
