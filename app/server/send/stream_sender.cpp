/*
 * Streams a reply body from a BodySource to a TCP stream with two alternating buffers. run writes
 * the head through a split serializer and has the pool fill buffer 0. Each filled piece is posted
 * back to the stream's executor, and writeNext sends it while the pool fills the other buffer. A
 * zero-length piece ends the body, with the last chunk on HTTP/1.1, and finish hands the outcome
 * to done at most once.
 */
#include "server/send/stream_sender.h"

#include "server/net/timeouts.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <exception>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
constexpr std::string_view kLastChunk = "0\r\n\r\n";
}

StreamSender::StreamSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                           http::response<http::empty_body> head,
                           std::shared_ptr<BodySource> source, net::thread_pool& pool,
                           const std::atomic<bool>& stopping)
    : _stream(stream),
      _owner(std::move(owner)),
      _head(std::move(head)),
      _source(std::move(source)),
      _pool(pool),
      _stopping(stopping) {}

void StreamSender::run(Done done) {
  _done = std::move(done);
  // HTTP/1.1 and later get chunked coding; 1.0 gets the raw bytes.
  _chunked = _head.version() >= 11;
  _head.chunked(_chunked);
  if (!_chunked) _head.keep_alive(false);  // the body ends with the connection
  if (_source) {
    // Both buffers are sized before the first fill, because the pool writes into them while the
    // head is still being sent.
    for (auto& buffer : _buffers) buffer.resize(kPiece);
    produce(0);
  }
  _serializer.emplace(_head);
  // Split mode makes async_write_header send the head alone; writeNext frames the body by hand.
  _serializer->split(true);
  _stream.expires_after(kIoTimeout);
  http::async_write_header(_stream, *_serializer,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->finish(ec, "write");
                             if (!self->_source) return self->finish({}, "");  // HEAD
                             // _writing starts true, so a piece produced before the head has left
                             // waits; clearing it here lets writeNext send that piece.
                             self->_writing = false;
                             self->writeNext();
                           });
}

// Fills one buffer on the pool; the strand hears of it.
void StreamSender::produce(std::size_t index) {
  if (_stopping) return;
  net::post(_pool, [self = shared_from_this(), index] {
    std::size_t got = 0;
    bool failed = false;
    try {
      got = self->_source->produce(self->_buffers[index]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "A streamed reply was cut short: %s\n", error.what());
      failed = true;
    }
    // Posted back so that onProduced runs on the stream's executor, not on a pool thread.
    net::post(self->_stream.get_executor(),
              [self, index, got, failed] { self->onProduced(index, got, failed); });
  });
}

void StreamSender::onProduced(std::size_t index, std::size_t got, bool failed) {
  if (failed) return finish(beast::errc::make_error_code(beast::errc::io_error), "read");
  if (index != _next) return;  // cannot happen: one piece is made at a time
  _readyLength = got;
  writeNext();
}

// Sends the piece that is ready once the previous write has left, and has the pool fill the
// other buffer meanwhile.
void StreamSender::writeNext() {
  // Needs both a finished write and a ready piece; whichever of the two arrives second sends it.
  if (_writing || !_readyLength || _finished) return;
  const std::size_t length = *_readyLength;
  _readyLength.reset();
  _writing = true;
  _stream.expires_after(kIoTimeout);
  auto written = [self = shared_from_this(), length](beast::error_code ec, std::size_t) {
    if (ec) return self->finish(ec, "write");
    if (length == 0) return self->finish({}, "");
    self->_writing = false;
    self->writeNext();
  };
  if (length == 0) {
    // With no end marker to write, the completion is posted so it still runs after writeNext
    // returns, as a real write's would.
    if (!_chunked) return net::post(_stream.get_executor(), [written] { written({}, 0); });
    return net::async_write(_stream, net::buffer(kLastChunk.data(), kLastChunk.size()),
                            std::move(written));
  }
  const std::size_t index = _next;
  // Sending buffer 0 sets _next to 1 and has the pool fill buffer 1 meanwhile.
  _next = 1 - _next;
  produce(_next);
  const net::const_buffer data(_buffers[index].data(), length);
  if (!_chunked) return net::async_write(_stream, data, std::move(written));
  // The chunk size in hex: a full piece of 1048576 bytes gets the head "100000\r\n".
  const int headLength = std::snprintf(_chunkHead.data(), _chunkHead.size(), "%zx\r\n", length);
  const std::array<net::const_buffer, 3> framed{
      net::const_buffer(_chunkHead.data(), static_cast<std::size_t>(headLength)), data,
      net::const_buffer("\r\n", 2)};
  net::async_write(_stream, framed, std::move(written));
}

void StreamSender::finish(beast::error_code ec, const char* what) {
  if (_finished) return;
  _finished = true;
  // done is moved out before it runs, so it is left empty afterwards.
  auto done = std::move(_done);
  done(ec, what);
}

}  // namespace pelmar::web
