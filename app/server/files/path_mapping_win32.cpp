// The path mapping on Windows: paths resolved by the final path of a handle, and the names
// that the system takes for something other than a file or folder.
#include "server/files/path_mapping.h"

#include "server/files/path_mapping_platform.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <windows.h>

namespace pelmar::paths {
namespace fs = std::filesystem;

namespace {

std::wstring widened(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

[[noreturn]] void throwResolveError(const fs::path& path, DWORD error) {
  throw fs::filesystem_error("cannot resolve path", path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

// The final path of an existing entry, links and junctions followed, without the "\\?\"
// prefix that the system puts before it: "C:\x\y", or "\\server\share\x".
std::wstring finalPathOf(HANDLE handle, const fs::path& path) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      throwResolveError(path, ::GetLastError());
    }
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  if (text.rfind(LR"(\\?\UNC\)", 0) == 0) {
    text.erase(0, 8);
    text.insert(0, LR"(\\)");
  } else if (text.rfind(LR"(\\?\)", 0) == 0) {
    text.erase(0, 4);
  }
  return text;
}

}  // namespace

namespace detail {

bool isSeparator(fs::path::value_type c) {
  return c == L'/' || c == L'\\';
}

// The resolved form of a normal absolute path: the final path of its nearest existing ancestor
// (itself when it exists), then the segments that do not exist yet. A link or junction that
// leads nowhere cannot be judged: the result is then empty, which no root contains.
fs::path resolvePhysically(const fs::path& normal) {
  std::vector<fs::path> missing;  // last one first
  fs::path existing = normal;
  for (;;) {
    const HANDLE handle =
        ::CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      fs::path result;
      try {
        result = finalPathOf(handle, existing);
      } catch (...) {
        ::CloseHandle(handle);
        throw;
      }
      ::CloseHandle(handle);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        result /= *it;
      }
      return result;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      throwResolveError(existing, error);
    }
    // Missing, or a link whose target is missing: only the first may be created through.
    if (::GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return {};
    }
    if (existing == existing.root_path() || !existing.has_relative_path()) {
      throwResolveError(existing, error);
    }
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

// The file system of Windows ignores letter case as the system's own upper-case table tells.
bool startsWithRoot(const fs::path::string_type& path, const fs::path::string_type& root) {
  return path.size() >= root.size() &&
         ::CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// The final path of a handle is one call: there is no walk to share with the root's.
std::optional<bool> isWithinRootWalkingOnce(const std::string& /*sharedRoot*/,
                                            const fs::path& /*mapped*/) {
  return std::nullopt;
}

}  // namespace detail

namespace {

bool isReservedDevice(std::string_view segment) {
  // The base name (before the first dot, blanks at its end ignored) decides, in any case.
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), base) != kNames.end()) {
    return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(base).substr(3);
  // COM1 to COM9, and the superscript digits ¹ ² ³ that the system takes as digits too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool isForbiddenSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return false;
  }
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view(R"(<>:"|?*)").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return segment.back() == '.' || segment.back() == ' ' || isReservedDevice(segment);
}

}  // namespace

fs::path fromUtf8(std::string_view text) {
  // The narrow constructor would read the ANSI code page.
  return fs::path(widened(text));
}

std::string toUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool isForbiddenName(std::string_view relative) {
  // A "\\server\share" or "\\?\C:" prefix loses its leading separators to sanitizePath like
  // any other; what remains is judged segment by segment ("?" and "C:" are refused there).
  const std::string sanitized = sanitizePath(relative);
  std::size_t start = 0;
  while (start <= sanitized.size()) {
    std::size_t end = sanitized.find('/', start);
    if (end == std::string::npos) {
      end = sanitized.size();
    }
    if (isForbiddenSegment(std::string_view(sanitized).substr(start, end - start))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool fitsPathLimits(const fs::path& mapped, std::size_t deeper) {
  // The most that a wide path may hold; what a program without long-path support meets
  // earlier comes back from the system as its own error.
  constexpr std::size_t kWholePath = 32767;
  constexpr std::size_t kName = 255;
  if (mapped.native().size() + deeper + 1 > kWholePath) return false;
  for (const auto& name : mapped.relative_path()) {
    if (name.native().size() > kName) return false;
  }
  return true;
}

}  // namespace pelmar::paths
