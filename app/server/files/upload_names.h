#pragma once

#include <string_view>

// The names of an upload's temporary files, which no route may list or reach.
namespace pelmar::changes {

// ".<name>.pelmar-upload-<tag>.part": the prefix before the target's name, the marker after it.
inline constexpr std::string_view kUploadMarker = ".pelmar-upload-";
inline constexpr std::string_view kUploadSuffix = ".part";

// True for a name (one segment, no separator) that an upload's temporary file has.
constexpr bool isUploadTemporaryName(std::string_view name) {
  return name.size() > 1 + kUploadMarker.size() + kUploadSuffix.size() && name.front() == '.' &&
         name.ends_with(kUploadSuffix) && name.find(kUploadMarker, 1) != std::string_view::npos;
}

}  // namespace pelmar::changes
