#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::web {

// Bytes of listings that may be held at once, by the cache and by replies not yet sent,
// before a request that would need one more listing is turned away.
inline constexpr std::size_t kListingBudget = std::size_t{64} * 1024 * 1024;
// How long a listing may be handed out after its walk began: local programs change the
// shared folder without telling the server.
inline constexpr auto kListingMaxAge = std::chrono::seconds(1);

// One listing of one state of the tree, shared by every reply that sends it.
class Listing {
 public:
  Listing(std::string json, std::shared_ptr<std::atomic<std::size_t>> held);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  const std::string& json() const { return _json; }
  // Strong and quoted, from the content: equal listings have equal tags.
  const std::string& entityTag() const { return _entityTag; }
  // The tag of the gzip form, which is another representation (RFC 9110 §8.8.3).
  const std::string& gzipEntityTag() const { return _gzipEntityTag; }

  // The gzip form, made by the first caller and then kept; null where this build cannot
  // compress. Blocking: call it off the connection threads unless gzipReady().
  const std::string* gzipped() const;
  bool gzipReady() const;

 private:
  const std::string _json;
  const std::string _entityTag;
  const std::string _gzipEntityTag;
  const std::shared_ptr<std::atomic<std::size_t>> _held;
  mutable std::mutex _gzipMutex;
  mutable std::atomic<bool> _gzipMade{false};
  mutable std::optional<std::string> _gzip;
};

// The listing of the shared tree, built once for every request that wants it while the tree
// has not changed: requests that come during a walk wait for it, and later ones get the same
// listing until the server changes the tree (invalidate) or kListingMaxAge has passed.
class ListingCache {
 public:
  // The listing, or its failure; neither when the budget is spent and the request should be
  // told to come back.
  using Ready = std::function<void(std::shared_ptr<const Listing> listing, std::exception_ptr)>;
  using Finished = std::function<void(std::shared_ptr<const Listing>, std::exception_ptr)>;
  // Walks `root` off the connection threads and then calls `finished`, from any thread.
  using Builder = std::function<void(Finished finished)>;

  explicit ListingCache(std::size_t budget = kListingBudget,
                        std::chrono::steady_clock::duration maxAge = kListingMaxAge);

  // Calls `ready` once: at once with a fresh listing, or when a walk ends. `builder` is used
  // when this request has to start the walk.
  void acquire(const std::string& root, Ready ready, Builder builder);
  // The tree changed: no listing made before now is handed out again.
  void invalidate();
  // Drops the requests still waiting, for a server that stops.
  void dropWaiters();

  // For builders: a listing counted against this cache's budget.
  std::shared_ptr<const Listing> make(std::string json) const;
  std::size_t heldBytes() const { return _held->load(); }

 private:
  struct Waiter {
    std::string root;
    std::uint64_t generation;
    Ready ready;
    Builder builder;
  };
  struct Cached {
    std::shared_ptr<const Listing> listing;
    std::string root;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point walkStart;
  };

  bool overBudget() const;
  // With the lock held: the walk that `waiter` needs begins. Returns what to call unlocked.
  std::function<void()> beginWalk(const Waiter& waiter);
  void walkEnded(const std::string& root, std::uint64_t generation,
                 std::chrono::steady_clock::time_point walkStart,
                 std::shared_ptr<const Listing> listing, const std::exception_ptr& error);

  const std::size_t _budget;
  const std::chrono::steady_clock::duration _maxAge;
  const std::shared_ptr<std::atomic<std::size_t>> _held =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex _mutex;
  std::uint64_t _generation = 0;
  std::optional<Cached> _cached;
  bool _walking = false;
  std::vector<Waiter> _waiters;
};

}  // namespace pelmar::web
