/*
 * Turns a filesystem error into one of three fixed French messages that a user can act on.
 * isUserFailureText recognises those messages again by exact comparison, so code that holds only a
 * failure's description can tell them from other failures.
 */
#include "server/routes/failure_texts.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>

namespace pelmar::web {

namespace {

constexpr std::string_view kNameTaken = "Un élément porte déjà ce nom.";
constexpr std::string_view kDiskFull = "Espace disque insuffisant.";
constexpr std::string_view kNotWritable =
    "Modification refusée : le dossier n'est pas accessible en écriture.";

}  // namespace

std::optional<std::string_view> userFailureText(const std::error_code& error) {
  if (!error) return std::nullopt;
  // On Windows, system_category holds Win32 codes and the switch below alone decides the result.
  // On POSIX this branch is empty, so system errors fall through to the errno switch.
  if (error.category() == std::system_category()) {
#ifdef _WIN32
    switch (error.value()) {
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return kNameTaken;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return kDiskFull;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return kNotWritable;
      default:
        return std::nullopt;
    }
#endif
  } else if (error.category() != std::generic_category()) {
    return std::nullopt;
  }
  // An errno value, from either category on POSIX.
  switch (error.value()) {
    case EEXIST:
    // A folder that is not empty is reported as a name already taken too.
    case ENOTEMPTY:
      return kNameTaken;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return kNotWritable;
    default:
      return std::nullopt;
  }
}

bool isUserFailureText(std::string_view description) {
  return description == kNameTaken || description == kDiskFull || description == kNotWritable;
}

}  // namespace pelmar::web
