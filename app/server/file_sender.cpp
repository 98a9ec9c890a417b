#include "server/file_sender.h"

#include "server/timeouts.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// Large enough that the per-block overhead vanishes, small enough that memory stays flat.
constexpr std::size_t kBlock = std::size_t{1024} * 1024;
}  // namespace

FileSender::FileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                       http::response<http::empty_body> head, beast::file file)
    : _stream(stream), _owner(std::move(owner)), _head(std::move(head)), _file(std::move(file)) {}

void FileSender::run(Done done) {
  _done = std::move(done);
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(_head);
  _stream.expires_after(kIoTimeout);
  http::async_write_header(_stream, *serializer,
                           [self = shared_from_this(), serializer](
                               beast::error_code ec, std::size_t) { self->onHead(ec); });
}

void FileSender::onHead(beast::error_code ec) {
  if (ec) return finish(ec, "write head");
#if defined(__linux__)
  _end = _file.size(ec);
  if (ec) return finish(ec, "file size");
#endif
  doChunk();
}

void FileSender::finish(beast::error_code ec, const char* what) {
  auto done = std::move(_done);
  _done = nullptr;
  if (done) done(ec, what);
}

// A chunk has left: on with the next one.
void FileSender::onChunkSent(beast::error_code ec) {
  if (ec) return finish(ec, "write chunk");
  doChunk();
}

#if defined(__linux__)
// One chunk of at most kBlock bytes: its size line, then its data straight from the file.
void FileSender::doChunk() {
  const std::uint64_t n = std::min<std::uint64_t>(_end - _offset, kBlock);
  _stream.expires_after(kIoTimeout);
  if (n == 0) {
    return net::async_write(_stream, http::make_chunk_last(),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->finish(ec, "write last chunk");
                            });
  }
  net::async_write(_stream, http::chunk_header(n),
                   [self = shared_from_this(), n](beast::error_code ec, std::size_t) {
                     if (ec) return self->finish(ec, "write chunk header");
                     self->doSendData(n);
                   });
}

void FileSender::doSendData(std::uint64_t left) {
  auto& socket = _stream.socket();
  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) return finish(ec, "sendfile");
  while (left > 0) {
    auto offset = static_cast<off_t>(_offset);
    const ssize_t sent = ::sendfile(socket.native_handle(), _file.native_handle(), &offset,
                                    static_cast<std::size_t>(left));
    if (sent > 0) {
      _offset += static_cast<std::uint64_t>(sent);
      left -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is full: wait until the client drains it, for kIoTimeout at most.
      if (!_waitTimer) _waitTimer.emplace(_stream.get_executor());
      _waitTimer->expires_after(kIoTimeout);
      _waitTimer->async_wait([self = shared_from_this()](beast::error_code timerError) {
        // Ends the wait below, which then reports the failure once.
        if (!timerError) self->_stream.socket().cancel();
      });
      return socket.async_wait(net::socket_base::wait_write,
                               [self = shared_from_this(), left](beast::error_code waitError) {
                                 self->_waitTimer->cancel();
                                 if (waitError) return self->finish(waitError, "sendfile wait");
                                 self->doSendData(left);
                               });
    }
    if (sent < 0 && errno == EINTR) continue;
    // A read error, or a file that shrank after its head left: the transfer is cut short.
    return finish(sent < 0 ? beast::error_code(errno, beast::system_category())
                           : beast::error_code(net::error::eof),
                  "sendfile");
  }
  _stream.expires_after(kIoTimeout);
  net::async_write(_stream, http::chunk_crlf(),
                   [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                     self->onChunkSent(writeError);
                   });
}
#else
void FileSender::doChunk() {
  if (_block.empty()) _block.resize(kBlock);
  beast::error_code ec;
  const std::size_t n = _file.read(_block.data(), _block.size(), ec);
  // A read error after the head has left can only cut the transfer short.
  if (ec) return finish(ec, "read file");
  _stream.expires_after(kIoTimeout);
  if (n == 0) {
    return net::async_write(_stream, http::make_chunk_last(),
                            [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                              self->finish(writeError, "write last chunk");
                            });
  }
  net::async_write(_stream, http::make_chunk(net::buffer(_block.data(), n)),
                   [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                     self->onChunkSent(writeError);
                   });
}
#endif

}  // namespace pelmar::web
