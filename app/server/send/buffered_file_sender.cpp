/*
 * Sends a download through one reusable buffer. start() writes the head, then each completed write
 * calls next(), which by default reads and writes one block with sendBlock(). A body with a
 * content-length counts `_left` down to zero and then finishes. A chunked body wraps each block in
 * chunk framing and sends the last chunk when a read returns 0 bytes. Every callback holds a
 * shared_ptr to the sender, so the sender lives until its last write completes.
 */
#include "server/send/buffered_file_sender.h"

#include "server/net/timeouts.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

BufferedFileSender::BufferedFileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                                       http::response<http::empty_body> head, beast::file file,
                                       TransmitsUnderWay& transmits)
    : FileSender(stream, std::move(owner), std::move(head), std::move(file), transmits) {}

void BufferedFileSender::start() {
  // Only a body with a content-length has a count. For a chunked body `_left` stays 0, and the end
  // is found by a read that returns 0 bytes.
  if (!_chunked) _left = declaredLength();
  // The serializer is kept in a shared_ptr and captured by the callback, so it lives until the
  // head has been written.
  auto serializer = std::make_shared<http::response_serializer<http::empty_body> >(_head);
  _stream.expires_after(kIoTimeout);
  http::async_write_header(_stream, *serializer,
                           [self = std::static_pointer_cast<BufferedFileSender>(shared_from_this()),
                            serializer](beast::error_code ec, std::size_t) { self->onHead(ec); });
}

void BufferedFileSender::onHead(beast::error_code ec) {
  if (ec) return finish(ec, "write head");
  next();
}

// A block has left: on with the next one.
void BufferedFileSender::onBlockSent(beast::error_code ec) {
  if (ec) return finish(ec, "write chunk");
  next();
}

void BufferedFileSender::sendBlock() {
  // The declared length has all been sent. This is success, so no error code is passed.
  if (!_chunked && _left == 0) {
    return finish({}, "read file");
  }
  if (_block.empty()) {
    // The buffer is sized once, on the first block. A 300-byte range gets a 300-byte buffer rather
    // than kBlock bytes.
    _block.resize(_chunked ? kBlock : std::min<std::uint64_t>(_left, kBlock));
  }
  // For a 2.5 MiB range, this asks for 1 MiB, then 1 MiB, then 0.5 MiB, after which `_left` is 0.
  const std::size_t want =
      _chunked ? _block.size() : static_cast<std::size_t>(std::min<std::uint64_t>(_left, kBlock));
  beast::error_code ec;
  const std::size_t n = _file.read(_block.data(), want, ec);
  // A read error after the head has left can only cut the transfer short.
  if (ec) return finish(ec, "read file");
  _stream.expires_after(kIoTimeout);
  auto self = std::static_pointer_cast<BufferedFileSender>(shared_from_this());
  if (!_chunked) {
    // A file that shrank after its head left cannot fill the promised length.
    if (n == 0) {
      return finish(net::error::eof, "read file");
    }
    _left -= n;
    return net::async_write(
        _stream, net::buffer(_block.data(), n),
        [self](beast::error_code writeError, std::size_t) { self->onBlockSent(writeError); });
  }
  // In a chunked body, a read that returns 0 bytes means the end of the file: the terminating
  // zero-size chunk follows.
  if (n == 0) {
    return net::async_write(_stream, http::make_chunk_last(),
                            [self](beast::error_code writeError, std::size_t) {
                              self->finish(writeError, "write last chunk");
                            });
  }
  net::async_write(
      _stream, http::make_chunk(net::buffer(_block.data(), n)),
      [self](beast::error_code writeError, std::size_t) { self->onBlockSent(writeError); });
}

}  // namespace pelmar::web
