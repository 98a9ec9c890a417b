/*
 * Checks how ListingCache lets concurrent requests share one walk, and how it handles freshness,
 * invalidation, its memory budget and failed walks. The fixture never walks a tree: the walk
 * callback given to acquire only queues its Finished continuation. The test completes walks by
 * hand with endWalk, so requests can arrive at any point while a walk is pending.
 */
#include "server/files/listing_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pelmar::web {
namespace {

// Walks that the test ends by hand, so that requests can arrive while one is under way.
class ListingCacheTest : public ::testing::Test {
 protected:
  // Records what the ready callback delivered. It is shared so it outlives the acquire call that
  // registered it.
  struct Got {
    std::shared_ptr<const Listing> listing;
    bool called = false;
    bool failed = false;
  };

  std::shared_ptr<Got> acquire(ListingCache& cache, const std::string& root = "/share") {
    auto got = std::make_shared<Got>();
    cache.acquire(
        root,
        [got](std::shared_ptr<const Listing> listing, std::exception_ptr error) {
          // ready must run at most once for each acquire.
          EXPECT_FALSE(got->called) << "ready is called once";
          got->called = true;
          got->listing = std::move(listing);
          got->failed = error != nullptr;
        },
        [this, root](ListingCache::Finished finished) {
          _walks.push_back({root, std::move(finished)});
        });
    return got;
  }

  // Ends the oldest walk under way with `json`.
  void endWalk(ListingCache& cache, const std::string& json) {
    ASSERT_FALSE(_walks.empty());
    auto walk = std::move(_walks.front());
    _walks.erase(_walks.begin());
    // make builds a Listing from the JSON text, and a null exception_ptr marks success.
    walk.finished(cache.make(json), nullptr);
  }

  struct Walk {
    std::string root;
    ListingCache::Finished finished;
  };
  // Walks in the order they started. endWalk always completes the front one.
  std::vector<Walk> _walks;
};

TEST_F(ListingCacheTest, RequestsDuringAWalkAndJustAfterShareOneListing) {
  ListingCache cache;
  auto a = acquire(cache);
  auto b = acquire(cache);
  ASSERT_EQ(_walks.size(), 1u) << "one walk for both";
  EXPECT_FALSE(a->called);
  endWalk(cache, "[1]");
  ASSERT_TRUE(a->listing && b->listing);
  EXPECT_EQ(a->listing, b->listing);
  auto c = acquire(cache);
  EXPECT_EQ(c->listing, a->listing) << "still fresh: no new walk";
  EXPECT_TRUE(_walks.empty());
  // Another root is another listing.
  auto other = acquire(cache, "/ailleurs");
  EXPECT_FALSE(other->called);
  EXPECT_EQ(_walks.size(), 1u);
}

TEST_F(ListingCacheTest, AChangeDuringAWalkGetsAWalkOfItsOwn) {
  ListingCache cache;
  auto before = acquire(cache);
  // The invalidation falls between the two requests. The first walk's result serves only the
  // earlier one, and the second walk starts only after the first ends.
  cache.invalidate();
  auto after = acquire(cache);
  ASSERT_EQ(_walks.size(), 1u) << "one walk at a time";
  endWalk(cache, "[\"avant\"]");
  ASSERT_TRUE(before->listing);
  EXPECT_FALSE(after->called) << "the walk began before the change";
  ASSERT_EQ(_walks.size(), 1u);
  endWalk(cache, "[\"apres\"]");
  ASSERT_TRUE(after->listing);
  EXPECT_EQ(after->listing->json(), "[\"apres\"]");
  // And once made, a change makes the next request walk again.
  cache.invalidate();
  auto next = acquire(cache);
  EXPECT_FALSE(next->called);
  EXPECT_EQ(_walks.size(), 1u);
}

TEST_F(ListingCacheTest, AnOldListingIsWalkedAgainAndKeptWhenNothingChanged) {
  // A zero age limit makes each kept listing too old for the next request, so every request walks.
  ListingCache cache(kListingBudget, std::chrono::seconds(0));
  auto first = acquire(cache);
  endWalk(cache, "[\"same\"]");
  auto second = acquire(cache);
  EXPECT_FALSE(second->called) << "too old to hand out";
  endWalk(cache, "[\"same\"]");
  // The same content: the buffer already sent (and its gzip) serves again.
  EXPECT_EQ(second->listing, first->listing);
  auto third = acquire(cache);
  endWalk(cache, "[\"other\"]");
  ASSERT_TRUE(third->listing);
  // Different content gives a new Listing object with a new entity tag.
  EXPECT_NE(third->listing, first->listing);
  EXPECT_NE(third->listing->entityTag(), first->listing->entityTag());
}

TEST_F(ListingCacheTest, PastTheBudgetARequestIsTurnedAwayUntilMemoryIsGivenBack) {
  const std::string big(1000, 'x');
  // The budget is 2500 bytes. The two listings still held by callers take 1000 and 1001 bytes,
  // 2001 in all.
  ListingCache cache(2500, std::chrono::seconds(0));
  std::vector<std::shared_ptr<Got>> held;
  held.push_back(acquire(cache));
  endWalk(cache, big);
  held.push_back(acquire(cache));
  endWalk(cache, big + "y");
  EXPECT_EQ(cache.heldBytes(), 2001u);
  auto refused = acquire(cache);
  // The refused request is answered at once with neither a listing nor an error.
  EXPECT_TRUE(refused->called);
  EXPECT_FALSE(refused->listing);
  EXPECT_FALSE(refused->failed);
  EXPECT_TRUE(_walks.empty()) << "no walk past the budget";

  held.front()->listing.reset();  // its reply was sent
  // With one 1000-byte listing given back, the next request may walk again.
  auto served = acquire(cache);
  EXPECT_FALSE(served->called);
  endWalk(cache, big + "z");
  EXPECT_TRUE(served->listing);
  held.clear();
  served->listing.reset();
  cache.dropWaiters();  // also lets go of the listing kept
  EXPECT_EQ(cache.heldBytes(), 0u);
}

TEST_F(ListingCacheTest, AFailedWalkFailsItsRequestsAndTheNextOneWalksAgain) {
  ListingCache cache;
  auto a = acquire(cache);
  auto b = acquire(cache);
  ASSERT_EQ(_walks.size(), 1u);
  auto walk = std::move(_walks.front());
  _walks.clear();
  // A null listing with an exception fails every waiting request, and the failure is not kept: the
  // next request starts a fresh walk.
  walk.finished(nullptr, std::make_exception_ptr(std::runtime_error("disque")));
  EXPECT_TRUE(a->failed && b->failed);
  auto c = acquire(cache);
  EXPECT_EQ(_walks.size(), 1u);
}

}  // namespace
}  // namespace pelmar::web
