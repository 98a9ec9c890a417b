// Feeds arbitrary Origin and Host values (split at the first newline) to the two checks of
// where a request comes from: neither may crash, and both ignore letter case as browsers do.
#include "server/http/cross_site.h"
#include "server/http/host_names.h"
#include "server/http/utf8.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pelmar::web::HostNames names = [] {
    pelmar::web::HostNames allowed;
    allowed.allow("nas.example");
    return allowed;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view origin = input.substr(0, newline);
  const std::string_view host =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  using pelmar::web::isCrossSiteRequest;
  check(!isCrossSiteRequest(std::nullopt, host));
  check(isCrossSiteRequest(origin, std::nullopt));
  const bool crossSite = isCrossSiteRequest(origin, host);
  check(crossSite == isCrossSiteRequest(upperCased(origin), upperCased(host)));
  const bool allowed = names.allows(host);
  check(allowed == names.allows(upperCased(host)));
  check(allowed == names.allows(pelmar::utf8::asciiLowered(host)));
  return 0;
}
