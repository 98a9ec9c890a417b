#include "server/thumbnails/thumbnails.h"

#include "server/files/path_mapping.h"
#include "server/routes/download_headers.h"
#include "server/routes/replies.h"
#include "server/thumbnails/picture_thumbnail.h"

#include <boost/system/system_error.hpp>
#include <boost/url/params_view.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pelmar::web {

namespace http = boost::beast::http;

namespace {

// The sizes made, in pixels of the longer side: a client asks for what it paints times the
// screen's pixel ratio and gets the next one up, so that a handful of pictures per photo are
// ever made and cached. The largest ones serve as previews of what a browser cannot show.
constexpr std::array<unsigned, 7> kSizes = {64, 128, 256, 512, 1024, 2048, 4096};
// Decodes at once, whatever the number of requests: each may take 200 MB at the pixel limit.
constexpr unsigned kDecodesAtOnce = 2;
// Requests waiting for a decode; beyond, the share asks the client to come back.
constexpr std::size_t kDecodesWaiting = 512;
// The recent small pictures kept in memory.
constexpr std::size_t kCacheBytes = std::size_t{32} << 20;

struct ThumbnailQuery {
  std::optional<std::string> path;
  unsigned box = 256;
};

std::optional<ThumbnailQuery> parseQuery(std::string_view raw) {
  const std::optional<std::string> query = normalizedQuery(raw);
  if (!query) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  ThumbnailQuery result;
  bool sizeSeen = false;
  for (auto param : boost::urls::params_view(*query, options)) {
    if (param.key == "path" && !result.path) {
      result.path = param.has_value ? std::string(param.value) : std::string();
    } else if (param.key == "size" && !sizeSeen) {
      sizeSeen = true;
      const std::string value(param.value);
      unsigned wanted = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), wanted);
      if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
      result.box = kSizes.back();
      for (unsigned size : kSizes) {
        if (size >= wanted) {
          result.box = size;
          break;
        }
      }
    }
  }
  return result;
}

struct Made {
  std::string bytes;
  std::string_view mediaType;
};

// The small pictures made lately, shared by every server of the process, the least recently
// used one let go first. Keyed by the file's identity and version and the size asked for.
class ThumbnailCache {
 public:
  std::optional<Made> find(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto found = _index.find(key);
    if (found == _index.end()) return std::nullopt;
    _order.splice(_order.begin(), _order, found->second);
    return found->second->made;
  }
  void store(const std::string& key, const Made& made) {
    if (made.bytes.size() > kCacheBytes / 8) return;
    std::lock_guard lock(_mutex);
    if (_index.contains(key)) return;
    _order.push_front({key, made});
    _index.emplace(key, _order.begin());
    _bytes += made.bytes.size();
    while (_bytes > kCacheBytes && !_order.empty()) {
      _bytes -= _order.back().made.bytes.size();
      _index.erase(_order.back().key);
      _order.pop_back();
    }
  }

 private:
  struct Kept {
    std::string key;
    Made made;
  };
  std::mutex _mutex;
  std::list<Kept> _order;
  std::unordered_map<std::string, std::list<Kept>::iterator> _index;
  std::size_t _bytes = 0;
};

ThumbnailCache& cache() {
  static ThumbnailCache kept;
  return kept;
}

// Bounds the decodes under way. A decode that finds every place taken waits here, outside the
// file-system pool, so that listings and downloads never queue behind a burst of pictures; each
// decode that ends starts the next waiting one.
class DecodeGate {
 public:
  using Job = std::function<void()>;
  // False when too many already wait.
  bool run(Job job) {
    {
      std::lock_guard lock(_mutex);
      if (_running >= kDecodesAtOnce) {
        if (_waiting.size() >= kDecodesWaiting) return false;
        _waiting.push_back(std::move(job));
        return true;
      }
      ++_running;
    }
    job();
    return true;
  }
  void finished() {
    Job next;
    {
      std::lock_guard lock(_mutex);
      if (_waiting.empty()) {
        --_running;
        return;
      }
      next = std::move(_waiting.front());
      _waiting.pop_front();
    }
    next();
  }

 private:
  std::mutex _mutex;
  unsigned _running = 0;
  std::deque<Job> _waiting;
};

DecodeGate& gate() {
  static DecodeGate decodes;
  return decodes;
}

// What the request found on the pool.
struct Lookup {
  bool found = false;
  int descriptor = -1;
  std::uint64_t size = 0;
  std::string key;
  std::string entityTag;
  std::optional<Made> made;
  std::optional<pictures::PictureError::Kind> refused;

  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

std::string readWhole(int descriptor, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a file cut short meanwhile: what was read
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void decode(Lookup& lookup, unsigned box) {
  if (lookup.size > pictures::kMaxFileBytes) {
    lookup.refused = pictures::PictureError::Kind::tooLarge;
    return;
  }
  try {
    const std::string file = readWhole(lookup.descriptor, lookup.size);
    pictures::Thumbnail made = pictures::makeThumbnail(file, box);
    lookup.made = Made{std::move(made.bytes), made.mediaType};
    cache().store(lookup.key, *lookup.made);
  } catch (const pictures::PictureError& error) {
    lookup.refused = error.kind();
  }
}

bool tagMatches(const http::fields& request, const std::string& tag) {
  const auto [first, last] = request.equal_range(http::field::if_none_match);
  for (auto field = first; field != last; ++field) {
    if (ifNoneMatchHolds(field->value(), tag)) return true;
  }
  return false;
}

void answer(const std::shared_ptr<Exchange>& exchange, const Lookup& lookup) {
  if (!lookup.found) return exchange->refuse(Refusal::forbiddenOrMissing);
  if (lookup.refused) {
    return exchange->refuse(lookup.refused == pictures::PictureError::Kind::tooLarge
                                ? Refusal::pictureTooLarge
                                : Refusal::notAPicture);
  }
  StringReply reply{http::status::ok, 11};
  // Kept, but asked about again each time: a photo changed on the disk gets a new picture.
  reply.set(http::field::cache_control, "no-cache");
  reply.set(http::field::etag, lookup.entityTag);
  if (!lookup.made) {
    reply.result(http::status::not_modified);
    return exchange->send(std::move(reply));
  }
  reply.set(http::field::content_type, lookup.made->mediaType);
  reply.body() = lookup.made->bytes;
  exchange->send(std::move(reply));
}

}  // namespace

void handleThumbnail(const std::shared_ptr<Exchange>& exchange) {
  std::optional<ThumbnailQuery> parsed;
  try {
    parsed = parseQuery(exchange->query());
  } catch (const boost::system::system_error&) {
    parsed.reset();
  }
  if (!parsed) return exchange->refuse(Refusal::badAddress);
  if (!parsed->path) return exchange->refuse(Refusal::fileNotGiven);

  auto lookup = std::make_shared<Lookup>();
  const unsigned box = parsed->box;
  const bool revalidating = exchange->headers().count(http::field::if_none_match) > 0;
  exchange->offload(
      [lookup, root = exchange->sharedRoot(), path = *parsed->path, box, exchange, revalidating] {
        // Opened below the held-open root, as a download finds its file.
        auto opened = paths::openBelowSharedRoot(root, path);
        if (!opened) return;
        lookup->found = true;
        lookup->descriptor = opened->descriptor;
        lookup->size = static_cast<std::uint64_t>(opened->status.st_size);
        const auto& status = opened->status;
        char tag[96];
        std::snprintf(tag, sizeof tag, "\"t%u-%llx-%llx.%lx\"", box,
                      static_cast<unsigned long long>(lookup->size),
                      static_cast<unsigned long long>(status.st_mtim.tv_sec),
                      static_cast<unsigned long>(status.st_mtim.tv_nsec));
        lookup->entityTag = tag;
        lookup->key = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
                      lookup->entityTag;
        if (revalidating && tagMatches(exchange->headers(), lookup->entityTag)) return;
        lookup->made = cache().find(lookup->key);
      },
      [exchange, lookup, box, revalidating](const std::exception_ptr& error) {
        if (error) return exchange->fail(error);
        if (!lookup->found || lookup->made ||
            (revalidating && tagMatches(exchange->headers(), lookup->entityTag))) {
          return answer(exchange, *lookup);
        }
        const bool queued = gate().run([exchange, lookup, box] {
          exchange->offloadHelper([exchange, lookup, box] {
            try {
              decode(*lookup, box);
            } catch (const std::exception& failed) {
              std::fprintf(stderr, "A small picture could not be made: %s\n", failed.what());
              lookup->made.reset();
              lookup->found = false;
            }
            gate().finished();
            exchange->postBack([exchange, lookup] { answer(exchange, *lookup); });
          });
        });
        if (!queued) exchange->refuse(Refusal::serverBusy);
      });
}

}  // namespace pelmar::web
