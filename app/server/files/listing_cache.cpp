#include "server/files/listing_cache.h"

#include "server/send/content_coding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmar::web {

namespace {

// Past this size, a listing let go hands its pages back to the system.
constexpr std::size_t kTrimAbove = std::size_t{1} * 1024 * 1024;

void giveBackFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// glibc raises its mmap threshold after each large free, up to 32 MiB, so that listings end up
// in its heaps, which keep them after they are freed: 60 MB held after a few walks of 100,000
// files where 22 MB are in use. A fixed threshold keeps large buffers mapped on their own, and
// given back when freed.
void mapLargeBuffers() {
#if defined(__GLIBC__)
  static const bool done = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAbove)) != 0;
  (void)done;
#endif
}

std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// A fast 64-bit hash, eight bytes a step: a tag for equality of content, not a defence.
std::uint64_t contentHash(std::string_view data) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL;
  constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4FULL;
  std::uint64_t h = 0x27D4EB2F165667C5ULL ^ data.size();
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data.data() + i, 8);
    h = rotl(h ^ (rotl(word * k2, 31) * k1), 27) * k1 + 0x85EBCA77C2B2AE63ULL;
  }
  std::uint64_t tail = 0;
  if (i < data.size()) std::memcpy(&tail, data.data() + i, data.size() - i);
  h ^= rotl(tail * k2, 31) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k1;
  h ^= h >> 32;
  return h;
}

std::string tagOf(std::string_view json, std::string_view suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%zx-%016llx%.*s\"", json.size(),
                static_cast<unsigned long long>(contentHash(json)), static_cast<int>(suffix.size()),
                suffix.data());
  return text;
}

}  // namespace

Listing::Listing(std::string json, std::shared_ptr<std::atomic<std::size_t>> held)
    : _json(std::move(json)),
      _entityTag(tagOf(_json, "")),
      _gzipEntityTag(_entityTag.substr(0, _entityTag.size() - 1) + "-gz\""),
      _held(std::move(held)) {
  *_held += _json.size();
}

Listing::~Listing() {
  const std::size_t size = _json.size() + (_gzip ? _gzip->size() : 0);
  *_held -= size;
  if (size >= kTrimAbove) giveBackFreeMemory();
}

const std::string* Listing::gzipped() const {
  std::lock_guard lock(_gzipMutex);
  if (!_gzipMade) {
    _gzip = gzipCompress(_json);
    if (_gzip) *_held += _gzip->size();
    _gzipMade = true;
  }
  return _gzip ? &*_gzip : nullptr;
}

bool Listing::gzipReady() const {
  return _gzipMade;
}

ListingCache::ListingCache(std::size_t budget, std::chrono::steady_clock::duration maxAge)
    : _budget(budget), _maxAge(maxAge) {
  mapLargeBuffers();
}

std::shared_ptr<const Listing> ListingCache::make(std::string json) const {
  return std::make_shared<const Listing>(std::move(json), _held);
}

void ListingCache::acquire(const std::string& root, Ready ready, Builder builder) {
  std::unique_lock lock(_mutex);
  if (_cached && _cached->root == root && _cached->generation == _generation &&
      std::chrono::steady_clock::now() - _cached->walkStart < _maxAge) {
    auto listing = _cached->listing;
    lock.unlock();
    return ready(std::move(listing), nullptr);
  }
  Waiter waiter{root, _generation, std::move(ready), std::move(builder)};
  if (_walking) {
    // The walk under way serves this request when it began after the last change; otherwise
    // another walk follows it.
    _waiters.push_back(std::move(waiter));
    return;
  }
  if (overBudget()) {
    lock.unlock();
    return waiter.ready(nullptr, nullptr);
  }
  auto start = beginWalk(waiter);
  _waiters.push_back(std::move(waiter));
  lock.unlock();
  start();
}

void ListingCache::invalidate() {
  const std::lock_guard lock(_mutex);
  ++_generation;
}

void ListingCache::dropWaiters() {
  std::vector<Waiter> dropped;
  {
    const std::lock_guard lock(_mutex);
    dropped.swap(_waiters);
    _cached.reset();
  }
}

// A new listing costs about as much as the last one; the cache's own copy goes when it is
// replaced, unless a reply still holds it.
bool ListingCache::overBudget() const {
  std::size_t held = _held->load();
  std::size_t expected = 0;
  if (_cached) {
    expected = _cached->listing->json().size();
    if (_cached->listing.use_count() == 1) held -= std::min(held, expected);
  }
  return held + expected > _budget;
}

std::function<void()> ListingCache::beginWalk(const Waiter& waiter) {
  _walking = true;
  const auto walkStart = std::chrono::steady_clock::now();
  return [this, builder = waiter.builder, root = waiter.root, generation = _generation, walkStart] {
    builder([this, root, generation, walkStart](std::shared_ptr<const Listing> listing,
                                                const std::exception_ptr& error) {
      walkEnded(root, generation, walkStart, std::move(listing), error);
    });
  };
}

void ListingCache::walkEnded(const std::string& root, std::uint64_t generation,
                             std::chrono::steady_clock::time_point walkStart,
                             std::shared_ptr<const Listing> listing,
                             const std::exception_ptr& error) {
  std::vector<Waiter> served;
  std::vector<Waiter> refused;
  std::function<void()> next;
  std::shared_ptr<const Listing> replaced;
  {
    const std::lock_guard lock(_mutex);
    _walking = false;
    if (!error && listing) {
      // The same content as before: keep the listing already made, and its gzip, so that
      // replies still sending it and new ones share one buffer.
      if (_cached && _cached->root == root &&
          _cached->listing->entityTag() == listing->entityTag()) {
        replaced = std::move(listing);
        listing = _cached->listing;
      } else if (_cached) {
        replaced = std::move(_cached->listing);
      }
      _cached = Cached{listing, root, generation, walkStart};
    }
    std::vector<Waiter> waiting;
    waiting.swap(_waiters);
    for (auto& waiter : waiting) {
      if (waiter.root == root && waiter.generation <= generation) {
        served.push_back(std::move(waiter));
      } else {
        _waiters.push_back(std::move(waiter));
      }
    }
    if (!_waiters.empty()) {
      if (overBudget()) {
        refused.swap(_waiters);
      } else {
        next = beginWalk(_waiters.front());
      }
    }
  }
  replaced.reset();  // outside the lock: it may give memory back to the system
  for (auto& waiter : served) waiter.ready(listing, error);
  for (auto& waiter : refused) waiter.ready(nullptr, nullptr);
  if (next) next();
}

}  // namespace pelmar::web
