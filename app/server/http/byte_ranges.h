#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmar::web {

// What a download reply sends of a file, after reading the request's Range (RFC 9110 §14.2).
struct RangeAnswer {
  enum class Kind {
    whole,          // 200 with the whole file: no Range, several ranges, or one we cannot read
    part,           // 206 with the bytes [first, first + length)
    unsatisfiable,  // 416 with "Content-Range: bytes */size"
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Reads one Range field value against a file of `size` bytes. Only a single range of the
// "bytes" unit is served; anything else is answered with the whole file, which HTTP allows.
RangeAnswer answerRange(std::string_view range, std::uint64_t size);

// The validators of a file, sent with every download and compared with If-Range.
struct FileValidators {
  std::string entityTag;     // strong, made of the size and the modification time
  std::string lastModified;  // an HTTP date
  // A date is a strong validator only once the file is a second older than the reply
  // (RFC 9110 §8.8.2.2): a change within the same second would keep the same date.
  bool dateIsStrong = false;
};

// Whether an If-Range value still names the file as the validators describe it
// (RFC 9110 §13.1.5): a strong entity tag equal to ours, or our exact date while it is strong.
bool ifRangeHolds(std::string_view ifRange, const FileValidators& validators);

}  // namespace pelmar::web
