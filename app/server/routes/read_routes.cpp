#include "server/routes/read_routes.h"

#include "server/files/listing.h"
#include "server/files/listing_cache.h"
#include "server/files/path_mapping.h"
#include "server/http/byte_ranges.h"
#include "server/http/content_disposition.h"
#include "server/http/media_types.h"
#include "server/routes/download_headers.h"
#include "server/routes/replies.h"
#include "server/send/content_coding.h"

#include <boost/system/system_error.hpp>
#include <boost/url/params_view.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef __linux__
#include <sys/stat.h>
#endif

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace urls = boost::urls;

namespace {

struct DownloadQuery {
  std::optional<std::string> path;
  bool displayInPlace = false;
};

// Nothing when the query cannot be read: a "%" that is not an escape.
std::optional<DownloadQuery> parseDownloadQuery(std::string_view raw) {
  const std::optional<std::string> query = normalizedQuery(raw);
  if (!query) return std::nullopt;
  DownloadQuery result;
  urls::encoding_opts options;
  options.space_as_plus = true;
  urls::params_view params(*query, options);
  bool inlineSeen = false;
  for (auto param : params) {
    if (param.key == "path" && !result.path) {
      result.path = param.has_value ? param.value : std::string();
    } else if (param.key == "inline" && !inlineSeen) {
      inlineSeen = true;
      result.displayInPlace = param.has_value && param.value == "true";
    }
  }
  return result;
}

// The file's modification time: its raw count (for the entity tag) and in whole seconds since
// 1970, which reach beyond the years that system_clock's nanoseconds hold.
struct ModifiedTime {
  unsigned long long ticks = 0;
  std::int64_t seconds = 0;
};

#ifdef _WIN32
// In 100-nanosecond steps: the C library's stat, behind std::filesystem here, keeps whole
// seconds only, which would let two versions written in one second share a tag.
ModifiedTime modifiedTimeOf(unsigned long long ticks) {
  constexpr long long kTicksFrom1601To1970 = 116444736000000000;
  constexpr long long kTicksPerSecond = 10000000;
  const long long since = static_cast<long long>(ticks) - kTicksFrom1601To1970;
  return {ticks, (since / kTicksPerSecond) - (since % kTicksPerSecond < 0 ? 1 : 0)};
}
#elif !defined(__linux__)
ModifiedTime modifiedTimeOf(fs::file_time_type modified) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(modified);
  return {static_cast<unsigned long long>(modified.time_since_epoch().count()),
          std::chrono::file_clock::to_sys(whole).time_since_epoch().count()};
}

ModifiedTime modifiedTimeOf(const fs::path& file) {
  std::error_code ec;
  return modifiedTimeOf(fs::last_write_time(file, ec));  // the epoch when it cannot be read
}
#endif

#ifdef __linux__
// The same time as fs::last_write_time gives, from a stat already made; counted in seconds
// first, so that no step holds nanoseconds since 1970, which end in 2262.
ModifiedTime modifiedTimeOf(const struct stat& status) {
  const std::chrono::sys_seconds at{std::chrono::seconds(status.st_mtim.tv_sec)};
  const auto sinceFileEpoch = std::chrono::file_clock::from_sys(at).time_since_epoch().count();
  const unsigned long long ticks =
      (static_cast<unsigned long long>(sinceFileEpoch) * 1000000000ULL) +
      static_cast<unsigned long long>(status.st_mtim.tv_nsec);
  return {ticks, static_cast<std::int64_t>(status.st_mtim.tv_sec)};
}
#endif

std::int64_t nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FileValidators validatorsOf(const ModifiedTime& modified, std::uint64_t size) {
  const unsigned long long ticks = modified.ticks;
  char tag[48];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size), ticks);
  FileValidators validators;
  validators.entityTag = tag;
  validators.lastModified = httpDate(modified.seconds);
  validators.dateIsStrong = nowSeconds() > modified.seconds;
  return validators;
}

// RFC 9110 §13.2.2: If-None-Match first; If-Modified-Since only without it, and a date later
// than now is no date.
bool clientCopyIsCurrent(const http::fields& request, const FileValidators& validators,
                         std::int64_t modifiedSeconds) {
  if (request.count(http::field::if_none_match) > 0) {
    for (const auto& field : request) {
      if (field.name() == http::field::if_none_match &&
          ifNoneMatchHolds(field.value(), validators.entityTag)) {
        return true;
      }
    }
    return false;
  }
  const auto since = request.find(http::field::if_modified_since);
  if (since == request.end()) return false;
  const std::optional<std::int64_t> date = parseHttpDate(since->value());
  return date && *date <= nowSeconds() && modifiedSeconds <= *date;
}

// The first bytes of a text file say whether it can be labelled UTF-8; the file is left where
// it was.
bool fileStartsAsUtf8(beast::file& file, std::uint64_t size) {
  constexpr std::size_t kSample = 4096;
  std::string start(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSample)), '\0');
  beast::error_code ec;
  const std::uint64_t at = file.pos(ec);
  if (ec) return false;
  std::size_t got = 0;
  while (!ec && got < start.size()) {
    const std::size_t n = file.read(start.data() + got, start.size() - got, ec);
    if (n == 0) break;
    got += n;
  }
  beast::error_code seekError;
  file.seek(at, seekError);
  if (ec || seekError) return false;
  start.resize(got);
  return startsAsUtf8(start, got == size);
}

// The part of the file that the request asks for: a single Range, unless an If-Range says
// that the client's copy is of another version of the file (RFC 9110 §13.1.5, §14.2).
RangeAnswer answerRangeOf(const http::fields& request, std::uint64_t size,
                          const FileValidators& validators) {
  if (request.count(http::field::range) != 1) {
    return {};
  }
  const auto ifRange = request.find(http::field::if_range);
  if (ifRange != request.end() && !ifRangeHolds(ifRange->value(), validators)) {
    return {};
  }
  return answerRange(request[http::field::range], size);
}

bool wantsGzip(const http::fields& request) {
  const auto field = request.find(http::field::accept_encoding);
  return field != request.end() && acceptsGzip(field->value());
}

// If-None-Match (RFC 9110 §13.1.2): "*", or a list of entity tags compared weakly. Returns
// the tag that matched.
std::optional<std::string> matchedTag(const http::fields& request, const std::string& chosen,
                                      const std::string& other) {
  std::optional<std::string> matched;
  const auto [first, last] = request.equal_range(http::field::if_none_match);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view tag = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
      if (tag == "*") return chosen;
      if (tag.starts_with("W/")) tag.remove_prefix(2);
      if (tag == chosen) return chosen;
      if (tag == other) matched = other;
    }
  }
  return matched;
}

constexpr std::string_view kBusy = "Le serveur est occupé, réessayez dans un instant.";

void sendListing(const std::shared_ptr<Exchange>& exchange,
                 const std::shared_ptr<const Listing>& listing, const std::string* gzip) {
  const http::fields& request = exchange->headers();
  const std::string& tag = gzip ? listing->gzipEntityTag() : listing->entityTag();
  const std::string& other = gzip ? listing->entityTag() : listing->gzipEntityTag();
  SharedReply reply{http::status::ok, 11};
  reply.set(http::field::vary, "Accept-Encoding");
  reply.set(http::field::cache_control, "no-cache");
  if (auto matched = matchedTag(request, tag, other)) {
    reply.result(http::status::not_modified);
    reply.set(http::field::etag, *matched);
    return exchange->sendShared(std::move(reply));
  }
  reply.set(http::field::content_type, jsonContentType(listing->json()));
  reply.set(http::field::etag, tag);
  if (gzip) reply.set(http::field::content_encoding, "gzip");
  const std::string& body = gzip ? *gzip : listing->json();
  reply.content_length(body.size());
  reply.body() = {listing, body};
  exchange->sendShared(std::move(reply));
}

void answerListing(const std::shared_ptr<Exchange>& exchange,
                   const std::shared_ptr<const Listing>& listing, const std::exception_ptr& error) {
  if (error) return exchange->fail(error);
  if (!listing) {
    StringReply busy = textReply(http::status::service_unavailable, kBusy, 11);
    busy.set(http::field::retry_after, "1");
    return exchange->send(std::move(busy));
  }
  if (!wantsGzip(exchange->headers())) return sendListing(exchange, listing, nullptr);
  if (listing->gzipReady()) return sendListing(exchange, listing, listing->gzipped());
  // The first request that wants it compresses, off the connections; the others that come
  // meanwhile wait for it on the pool.
  exchange->offload([listing] { listing->gzipped(); },
                    [exchange, listing](const std::exception_ptr& failed) {
                      if (failed) return exchange->fail(failed);
                      sendListing(exchange, listing, listing->gzipped());
                    });
}

}  // namespace

void handleInterfacePage(const std::shared_ptr<Exchange>& exchange) {
  StringReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, "text/html; charset=utf-8");
  reply.set(http::field::vary, "Accept-Encoding");
  reply.body() = exchange->interfacePage();
  if (wantsGzip(exchange->headers())) {
    if (std::string gzip = exchange->interfacePageGzipped(); !gzip.empty()) {
      reply.set(http::field::content_encoding, "gzip");
      reply.body() = std::move(gzip);
    }
  }
  exchange->send(std::move(reply));
}

void handleFiles(const std::shared_ptr<Exchange>& exchange) {
  ListingCache& cache = exchange->listings();
  // The walk blocks on the disk for as long as the tree is big: keep it off the connections,
  // on every thread of the file-system pool.
  auto build = [exchange, &cache](ListingCache::Finished finished) {
    auto listing = std::make_shared<std::shared_ptr<const Listing>>();
    WalkHelpers helpers{
        [exchange](std::function<void()> task) { exchange->offloadHelper(std::move(task)); },
        exchange->offloadThreads() - 1};
    exchange->offload(
        [listing, &cache, root = exchange->sharedRoot(), helpers = std::move(helpers)] {
          *listing = cache.make(buildListingJson(root, helpers));
        },
        [listing, finished = std::move(finished)](const std::exception_ptr& error) {
          finished(std::move(*listing), error);
        });
  };
  cache.acquire(
      exchange->sharedRoot(),
      [exchange](std::shared_ptr<const Listing> listing, const std::exception_ptr& error) {
        exchange->postBack([exchange, listing = std::move(listing), error] {
          answerListing(exchange, listing, error);
        });
      },
      std::move(build));
}

void handleDownload(const std::shared_ptr<Exchange>& exchange) {
  std::optional<DownloadQuery> parsed;
  try {
    parsed = parseDownloadQuery(exchange->query());
  } catch (const boost::system::system_error&) {
    parsed.reset();  // what Boost.URL could still not read
  }
  if (!parsed) return exchange->refuse(Refusal::badAddress);
  DownloadQuery& query = *parsed;
  if (!query.path) return exchange->refuse(Refusal::fileNotGiven);

  const std::string& root = exchange->sharedRoot();
  std::optional<fs::path> target;
  beast::file file;
  beast::error_code openError;
  std::uint64_t size = 0;
  ModifiedTime modified;
#ifdef __linux__
  // Opened below the held-open root, or no file of the share: nothing is opened by a path.
  auto opened = paths::openBelowSharedRoot(root, *query.path);
  if (!opened) return exchange->refuse(Refusal::forbiddenOrMissing);
  file.native_handle(opened->descriptor);
  target = std::move(opened->path);
  size = static_cast<std::uint64_t>(opened->status.st_size);
  modified = modifiedTimeOf(opened->status);
#elif defined(_WIN32)
  // Opened below the held-open root and judged on its handle: nothing is opened by a path.
  auto opened = paths::openBelowSharedRoot(root, *query.path);
  if (!opened) return exchange->refuse(Refusal::forbiddenOrMissing);
  file.native_handle(static_cast<HANDLE>(opened->handle));
  target = std::move(opened->path);
  size = opened->size;
  modified = modifiedTimeOf(opened->lastWriteTicks);
#else
  try {
    target = paths::confineToSharedRoot(root, *query.path);
  } catch (const fs::filesystem_error&) {
    target.reset();  // a name the file system cannot resolve names no file of the share
  }
  std::error_code ec;
  if (!target || !fs::is_regular_file(*target, ec)) {
    return exchange->refuse(Refusal::forbiddenOrMissing);
  }
  file.open(paths::toUtf8(*target).c_str(), beast::file_mode::scan, openError);
  if (openError) return exchange->refuse(Refusal::forbiddenOrMissing);
  size = file.size(openError);
  if (openError) return exchange->refuse(Refusal::forbiddenOrMissing);
  modified = modifiedTimeOf(*target);
#endif
  const FileValidators validators = validatorsOf(modified, size);

  std::string sanitized = paths::sanitizePath(*query.path);
  std::string_view name = sanitized;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::string type(mediaTypeOrDefault(paths::toUtf8(*target)));
  if (isTextualType(type) && fileStartsAsUtf8(file, size)) type += "; charset=utf-8";

  // Kept, but asked about again each time: a file replaced on the disk is never served from an
  // old copy (RFC 9111 §5.2.2.4).
  constexpr std::string_view kCacheControl = "no-cache";
  if (clientCopyIsCurrent(exchange->headers(), validators, modified.seconds)) {
    // RFC 9110 §15.4.5: the validators and caching fields that a 200 would carry, no body.
    StringReply current{http::status::not_modified, 11};
    current.set(http::field::cache_control, kCacheControl);
    current.set(http::field::last_modified, validators.lastModified);
    current.set(http::field::etag, validators.entityTag);
    return exchange->send(std::move(current));
  }
  const RangeAnswer range = answerRangeOf(exchange->headers(), size, validators);

  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, type);
  head.set(http::field::content_disposition, contentDisposition(name, query.displayInPlace));
  head.set(http::field::cache_control, kCacheControl);
  head.set(http::field::accept_ranges, "bytes");
  head.set(http::field::last_modified, validators.lastModified);
  head.set(http::field::etag, validators.entityTag);
  // A file shown in place comes from the share's own origin: an uploaded page or SVG must not
  // run script as the share's page.
  if (query.displayInPlace) head.set("Content-Security-Policy", "sandbox");

  if (range.kind == RangeAnswer::Kind::unsatisfiable) {
    StringReply refused{http::status::range_not_satisfiable, 11};
    refused.set(http::field::content_range, "bytes */" + std::to_string(size));
    for (auto field : {http::field::accept_ranges, http::field::last_modified, http::field::etag}) {
      refused.set(field, head[field]);
    }
    if (query.displayInPlace) refused.set("Content-Security-Policy", "sandbox");
    return exchange->send(std::move(refused));
  }
  if (range.kind == RangeAnswer::Kind::part) {
    file.seek(range.first, openError);
    if (openError) {
      return exchange->fail(std::make_exception_ptr(std::system_error(openError)));
    }
    head.result(http::status::partial_content);
    head.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                             std::to_string(range.first + range.length - 1) + "/" +
                                             std::to_string(size));
    head.content_length(range.length);
  } else {
    head.content_length(size);
  }
  exchange->sendFile(std::move(head), std::move(file));
}

}  // namespace pelmar::web
