#include "server/read_routes.h"

#include "server/byte_ranges.h"
#include "server/content_disposition.h"
#include "server/listing.h"
#include "server/media_types.h"
#include "server/path_mapping.h"
#include "server/replies.h"

#include <boost/url/params_view.hpp>

#include <chrono>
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

DownloadQuery parseDownloadQuery(std::string_view query) {
  DownloadQuery result;
  urls::encoding_opts options;
  options.space_as_plus = true;
  urls::params_view params(query, options);  // throws on malformed escapes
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

// The file's modification time: its raw count (for the entity tag) and as a time point.
struct ModifiedTime {
  unsigned long long ticks = 0;
  std::chrono::system_clock::time_point at;
};

#ifdef _WIN32
// In 100-nanosecond steps: the C library's stat, behind std::filesystem here, keeps whole
// seconds only, which would let two versions written in one second share a tag.
ModifiedTime modifiedTimeOf(unsigned long long ticks) {
  constexpr long long kTicksFrom1601To1970 = 116444736000000000;
  const auto sinceEpoch =
      std::chrono::nanoseconds((static_cast<long long>(ticks) - kTicksFrom1601To1970) * 100);
  return {ticks, std::chrono::system_clock::time_point(
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch))};
}
#else
ModifiedTime modifiedTimeOf(fs::file_time_type modified) {
  return {static_cast<unsigned long long>(modified.time_since_epoch().count()),
          std::chrono::time_point_cast<std::chrono::system_clock::duration>(
              std::chrono::file_clock::to_sys(modified))};
}

#ifndef __linux__
ModifiedTime modifiedTimeOf(const fs::path& file) {
  std::error_code ec;
  return modifiedTimeOf(fs::last_write_time(file, ec));  // the epoch when it cannot be read
}
#endif
#endif

#ifdef __linux__
// The same time as fs::last_write_time gives, from a stat already made.
ModifiedTime modifiedTimeOf(const struct stat& status) {
  const std::chrono::sys_time<std::chrono::nanoseconds> at{
      std::chrono::seconds(status.st_mtim.tv_sec) +
      std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
  return modifiedTimeOf(std::chrono::file_clock::from_sys(at));
}
#endif

FileValidators validatorsOf(const ModifiedTime& modified, std::uint64_t size) {
  const unsigned long long ticks = modified.ticks;
  char tag[48];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size), ticks);
  const auto modifiedAt = modified.at;
  FileValidators validators;
  validators.entityTag = tag;
  validators.lastModified = httpDate(modifiedAt);
  validators.dateIsStrong =
      std::chrono::system_clock::now() - modifiedAt >= std::chrono::seconds(1);
  return validators;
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

}  // namespace

void handleInterfacePage(const std::shared_ptr<Exchange>& exchange) {
  StringReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, "text/html; charset=utf-8");
  reply.body() = exchange->interfacePage();
  exchange->send(std::move(reply));
}

void handleFiles(const std::shared_ptr<Exchange>& exchange) {
  // The walk blocks on the disk for as long as the tree is big: keep it off the connections,
  // on every thread of the file-system pool.
  auto json = std::make_shared<std::string>();
  WalkHelpers helpers{
      [exchange](std::function<void()> task) { exchange->offloadHelper(std::move(task)); },
      exchange->offloadThreads() - 1};
  exchange->offload([json, root = exchange->sharedRoot(),
                     helpers = std::move(helpers)] { *json = buildListingJson(root, helpers); },
                    [exchange, json](const std::exception_ptr& error) {
                      if (error) return exchange->fail(error);
                      exchange->sendJson(http::status::ok, std::move(*json));
                    });
}

void handleDownload(const std::shared_ptr<Exchange>& exchange) {
  DownloadQuery query;
  try {
    query = parseDownloadQuery(exchange->query());
  } catch (const std::system_error&) {
    return exchange->refuse(Refusal::badRequest);
  }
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
  const RangeAnswer range = answerRangeOf(exchange->headers(), size, validators);

  std::string sanitized = paths::sanitizePath(*query.path);
  std::string_view name = sanitized;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, mediaTypeOrDefault(paths::toUtf8(*target)));
  head.set(http::field::content_disposition, contentDisposition(name, query.displayInPlace));
  head.set(http::field::cache_control, "public, max-age=3600");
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
  }
  exchange->sendFile(std::move(head), std::move(file));
}

}  // namespace pelmar::web
