// The listing's JSON writer against Boost.JSON's serializer, on the entries of a tree shaped
// like run.sh's listing benchmark: 100,000 files in 1,000 folders below 10 parents; and what
// a shared listing costs once made: its gzip and its entity tag.
#include "server/files/listing.h"
#include "server/files/listing_cache.h"
#include "server/http/media_types.h"
#include "server/http/time_format.h"
#include "server/send/content_coding.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<pelmar::ListingEntry> treeEntries() {
  std::vector<pelmar::ListingEntry> entries;
  auto add = [&](std::string path, bool folder) {
    pelmar::ListingEntry entry;
    entry.nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    entry.path = std::move(path);
    entry.folder = folder;
    entry.size = folder ? 0 : 4096 + entries.size();
    entry.seconds = 1765000000 + static_cast<std::int64_t>(entries.size());
    entry.micros = static_cast<std::int32_t>(entries.size() % 1000000);
    entries.push_back(std::move(entry));
  };
  char name[64];
  for (int p = 0; p < 10; ++p) add("p" + std::to_string(p), true);
  for (int d = 0; d < 1000; ++d) {
    std::snprintf(name, sizeof name, "p%d/d%04d", d % 10, d);
    add(name, true);
  }
  for (int f = 0; f < 100000; ++f) {
    std::snprintf(name, sizeof name, "p%d/d%04d/file-%06d.txt", (f / 100) % 10, f / 100, f);
    add(name, false);
  }
  return entries;
}

const std::vector<pelmar::ListingEntry>& entries() {
  static const std::vector<pelmar::ListingEntry> all = treeEntries();
  return all;
}

void handWritten(benchmark::State& state) {
  for (auto _ : state) {
    std::string json = pelmar::listingJson(entries());
    benchmark::DoNotOptimize(json);
  }
}

// The same document built as Boost.JSON values, then serialized.
void boostJson(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::array array;
    array.reserve(entries().size());
    for (const auto& e : entries()) {
      boost::json::object object;
      const std::string_view name = std::string_view(e.path).substr(e.nameStart);
      object["type"] = e.folder ? "folder" : "file";
      object["path"] = e.path;
      object["name"] = name;
      if (!e.folder) {
        object["size"] = e.size;
        object["mime"] = pelmar::mediaTypeOrDefault(name);
      }
      std::string modified;
      pelmar::appendIsoLocalTime(modified, e.seconds, e.micros);
      object["modified"] = modified;
      array.emplace_back(std::move(object));
    }
    std::string json = boost::json::serialize(array);
    benchmark::DoNotOptimize(json);
  }
}

const std::string& listing() {
  static const std::string json = pelmar::listingJson(entries());
  return json;
}

// Made once per state of the tree, by the first request that accepts gzip.
void gzip(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto packed = pelmar::web::gzipCompress(listing());
    size = packed ? packed->size() : 0;
    benchmark::DoNotOptimize(packed);
  }
  state.counters["in_bytes"] = static_cast<double>(listing().size());
  state.counters["out_bytes"] = static_cast<double>(size);
}

// Made once per walk: the tag (a hash of the whole text), beside a copy of the text.
void entityTag(benchmark::State& state) {
  pelmar::web::ListingCache cache;
  for (auto _ : state) {
    auto made = cache.make(listing());
    benchmark::DoNotOptimize(made);
  }
}

}  // namespace

BENCHMARK(handWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(boostJson)->Unit(benchmark::kMillisecond);
BENCHMARK(gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(entityTag)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
