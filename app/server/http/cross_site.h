#pragma once

#include <optional>
#include <string_view>

namespace pelmar::web {

// True when the request carries an Origin (its header value) that is not the share's own
// origin, http://<Host>: another scheme, host or port (80 when not given). An opaque "null"
// origin or one that cannot be read counts as another site; no Origin at all is fine (the
// desktop application and command-line clients send none).
bool isCrossSiteRequest(std::optional<std::string_view> origin,
                        std::optional<std::string_view> host);

}  // namespace pelmar::web
