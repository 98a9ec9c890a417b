#pragma once

#include <optional>
#include <string_view>
#include <system_error>

namespace pelmar::web {

// The French text of a change's failure that the user can do something about (a name already
// taken, a full disk, a folder that may not be written), or nothing for the others.
std::optional<std::string_view> userFailureText(const std::error_code& error);

// Whether a failure's description is one of those texts.
bool isUserFailureText(std::string_view description);

}  // namespace pelmar::web
