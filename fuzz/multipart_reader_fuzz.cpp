// Feeds arbitrary bodies to the multipart reader, sliced at places taken from the input, and
// checks that the slicing never changes what the reader reports.
//
// Input layout: byte 0 = boundary length (mod 72), then the boundary, then one byte that seeds
// the piece sizes, then the body.
#include "server/http/multipart_reader.h"
#include "server/http/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pelmar::multipart::PartHeaders;
using pelmar::multipart::Reader;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Transcript : pelmar::multipart::Sink {
  bool onPartBegin(const PartHeaders& headers) override {
    check(!open);
    open = true;
    events += "B";
    for (const auto& [name, value] : headers.all()) {
      check(pelmar::utf8::isValid(name) && pelmar::utf8::isValid(value));
      events += name + ":" + value + "\n";
    }
    return true;
  }
  bool onPartData(std::string_view data) override {
    check(open && !data.empty());
    dataBytes += data.size();
    body.append(data);
    return true;
  }
  bool onPartEnd() override {
    check(open);
    open = false;
    // A part's data never holds the delimiter that would have ended it.
    check(body.find(delimiter) == std::string::npos);
    events += "D" + body + "E";
    body.clear();
    return true;
  }

  std::string delimiter;
  std::string events;
  std::string body;
  std::size_t dataBytes = 0;
  bool open = false;
};

struct Result {
  Reader::Status status;
  std::string events;    // every part that ended
  std::string openPart;  // data of a part cut short by a failure
};

// Data held back as a possible delimiter start depends on the slicing, so a part cut short
// may have reported a little more or less; one must still be a prefix of the other.
void checkSame(const Result& a, const Result& b) {
  check(a.status == b.status && a.events == b.events);
  const std::string& shorter = a.openPart.size() < b.openPart.size() ? a.openPart : b.openPart;
  const std::string& longer = a.openPart.size() < b.openPart.size() ? b.openPart : a.openPart;
  check(longer.compare(0, shorter.size(), shorter) == 0);
}

Result run(const std::string& boundary, std::string_view body,
           const std::vector<std::size_t>& pieces) {
  Reader reader(boundary);
  Transcript sink;
  sink.delimiter = "\r\n--" + boundary;
  const std::size_t total = body.size();
  std::size_t next = 0;
  while (!body.empty()) {
    const std::size_t n =
        pieces.empty() ? body.size() : std::min(pieces[next++ % pieces.size()], body.size());
    reader.feed(body.substr(0, n), sink);
    body.remove_prefix(n);
  }
  const Reader::Status status = reader.finish();
  check(status == Reader::Status::done || status == Reader::Status::failed);
  check(sink.dataBytes <= total);
  if (status == Reader::Status::done) check(!sink.open);
  return {status, sink.events, sink.body};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t boundaryLength = data[0] % 72;
  if (size < 2 + boundaryLength) return 0;
  const std::string boundary(reinterpret_cast<const char*>(data + 1), boundaryLength);
  const std::uint8_t seed = data[1 + boundaryLength];
  const std::string_view body(reinterpret_cast<const char*>(data + 2 + boundaryLength),
                              size - 2 - boundaryLength);

  const Result whole = run(boundary, body, {});
  check(whole.events.size() <= 2 * body.size() + 64);

  // Pieces of sizes 1..16 in a pattern drawn from the seed, and the two halves at the seed.
  std::vector<std::size_t> pieces;
  for (unsigned i = 0, state = seed | 1u; i < 16; ++i) {
    state = state * 1103515245u + 12345u;
    pieces.push_back(1 + (state >> 16) % 16);
  }
  checkSame(run(boundary, body, pieces), whole);
  if (!body.empty()) {
    checkSame(run(boundary, body, {1 + seed % body.size(), body.size()}), whole);
  }
  return 0;
}
