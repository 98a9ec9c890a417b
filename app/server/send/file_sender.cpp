#include "server/send/file_sender.h"

#include "server/net/timeouts.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>

#if defined(PELMAR_SENDFILE)
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_range.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif
#if defined(PELMAR_TRANSMITFILE)
#include <boost/asio/windows/overlapped_ptr.hpp>

#include <mswsock.h>
#endif

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// Large enough that the per-block overhead vanishes, small enough that memory stays flat.
constexpr std::size_t kBlock = std::size_t{1024} * 1024;
#if defined(PELMAR_SENDFILE)
// No memory is held for a block sent from the file: a large one needs less framing.
constexpr std::uint64_t kSendfileBlock = std::uint64_t{4} * kBlock;
#endif

// The content-length that the session put in the head; the head is ours, so it is well formed.
std::uint64_t declaredLength(const http::fields& head) {
  const auto text = head[http::field::content_length];
  std::uint64_t length = 0;
  std::from_chars(text.data(), text.data() + text.size(), length);
  return length;
}
}  // namespace

void TransmitsUnderWay::add(std::uintptr_t socket) {
  std::lock_guard lock(_mutex);
  _sockets.push_back(socket);
}

void TransmitsUnderWay::remove(std::uintptr_t socket) {
  std::lock_guard lock(_mutex);
  const auto found = std::find(_sockets.begin(), _sockets.end(), socket);
  if (found != _sockets.end()) _sockets.erase(found);
}

void TransmitsUnderWay::cancelAll() {
  std::lock_guard lock(_mutex);
#if defined(PELMAR_TRANSMITFILE)
  // The sockets are still open: each transfer holds its connection, and with it its socket,
  // until its completion has run.
  for (const auto socket : _sockets) {
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
  }
#endif
}

FileSender::FileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                       http::response<http::empty_body> head, beast::file file,
                       TransmitsUnderWay& transmits)
    : _stream(stream),
      _owner(std::move(owner)),
      _head(std::move(head)),
      _file(std::move(file)),
      _transmits(transmits) {}

void FileSender::run(Done done) {
  _done = std::move(done);
#if defined(PELMAR_SENDFILE)
  startSending();
}
#else
  auto serializer = std::make_shared<http::response_serializer<http::empty_body> >(_head);
  _stream.expires_after(kIoTimeout);
  http::async_write_header(_stream, *serializer,
                           [self = shared_from_this(), serializer](
                               beast::error_code ec, std::size_t) { self->onHead(ec); });
}

void FileSender::onHead(beast::error_code ec) {
  if (ec) return finish(ec, "write head");
  _chunked = !_head.has_content_length();
  if (!_chunked) {
    _left = declaredLength(_head);
  }
#if defined(PELMAR_TRANSMITFILE)
  _offset = _file.pos(ec);
  if (ec) {
    return finish(ec, "file position");
  }
  _end = _chunked ? _file.size(ec) : _offset + _left;
  if (ec) {
    return finish(ec, "file size");
  }
#endif
  doChunk();
}

// A block has left: on with the next one.
void FileSender::onChunkSent(beast::error_code ec) {
  if (ec) return finish(ec, "write chunk");
  doChunk();
}
#endif

void FileSender::finish(beast::error_code ec, const char* what) {
#if defined(PELMAR_SENDFILE)
  _finished = true;
  if (_waitTimer) _waitTimer->cancel();
  cork(false);
#endif
  auto done = std::move(_done);
  _done = nullptr;
  if (done) done(ec, what);
}

#if defined(PELMAR_SENDFILE)
// The head is sent with the first block's framing; then each block straight from the file.
void FileSender::startSending() {
  beast::error_code ec;
  _chunked = !_head.has_content_length();
  _offset = _file.pos(ec);
  if (ec) return finish(ec, "file position");
  _end = _chunked ? _file.size(ec) : _offset + declaredLength(_head);
  if (ec) return finish(ec, "file size");
  // A connection's socket stays non-blocking from its first transfer on.
  if (!_stream.socket().native_non_blocking()) {
    _stream.socket().native_non_blocking(true, ec);
    if (ec) return finish(ec, "sendfile");
  }

  http::response_serializer<http::empty_body> serializer(_head);
  serializer.split(true);
  while (!serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        _framing.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
    if (ec) return finish(ec, "write head");
  }
  cork(true);
  nextBlock();
  _lastProgress = std::chrono::steady_clock::now();
  _waitTimer.emplace(_stream.get_executor());
  watch();
  pump();
}

// While corked, the system sends only full segments: the head and the chunk framing leave
// packed with the file's bytes, and a sendfile call that the socket cuts short leaves no small
// segment behind. Uncorking sends what is left. Only a hint: a refusal changes nothing else.
void FileSender::cork(bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(_stream.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Queues the framing and the length of the next block: at most kSendfileBlock bytes; in a
// chunked body, the size line before it (after the previous chunk's CRLF), or the last chunk.
void FileSender::nextBlock() {
  const std::uint64_t n = std::min<std::uint64_t>(_end - _offset, kSendfileBlock);
  _blockLeft = n;
  _ended = n == 0;
  if (!_chunked) return;
  if (_afterChunk) _framing += "\r\n";
  char size[20];
  const auto [end, error] = std::to_chars(size, size + sizeof size, n, 16);
  (void)error;
  _framing.append(size, end);
  _framing += _ended ? "\r\n\r\n" : "\r\n";
  _afterChunk = true;
}

// Sends as much as the socket takes without waiting, then waits until it takes more.
void FileSender::pump() {
  const int socket = _stream.socket().native_handle();
  for (;;) {
    if (_framingSent < _framing.size()) {
      const ssize_t sent = ::send(socket, _framing.data() + _framingSent,
                                  _framing.size() - _framingSent, MSG_NOSIGNAL);
      if (sent > 0) {
        _framingSent += static_cast<std::size_t>(sent);
        _lastProgress = std::chrono::steady_clock::now();
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
      return finish(beast::error_code(errno, beast::system_category()), "write chunk");
    }
    _framing.clear();
    _framingSent = 0;
    if (_blockLeft > 0) {
      auto offset = static_cast<off_t>(_offset);
      const ssize_t sent =
          ::sendfile(socket, _file.native_handle(), &offset, static_cast<std::size_t>(_blockLeft));
      if (sent > 0) {
        const bool full = static_cast<std::uint64_t>(sent) < _blockLeft;
        _offset += static_cast<std::uint64_t>(sent);
        _blockLeft -= static_cast<std::uint64_t>(sent);
        _sinceYield += static_cast<std::uint64_t>(sent);
        _lastProgress = std::chrono::steady_clock::now();
        // Less than asked: the socket is full. Trying again at once would only fetch the
        // file's next pages from the cache and drop them.
        if (full) return waitWritable();
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
      // A read error, or a file that shrank after its head left: the transfer is cut short.
      return finish(sent < 0 ? beast::error_code(errno, beast::system_category())
                             : beast::error_code(net::error::eof),
                    "sendfile");
    }
    if (_ended) return finish({}, "sendfile");
    nextBlock();
    if (_sinceYield >= kBlock) {
      // A client that reads as fast as the file comes must not keep the other connections of
      // this thread waiting.
      _sinceYield = 0;
      return net::post(_stream.get_executor(), [self = shared_from_this()] { self->pump(); });
    }
  }
}

void FileSender::waitWritable() {
  _sinceYield = 0;
  _stream.socket().async_wait(net::socket_base::wait_write,
                              [self = shared_from_this()](beast::error_code ec) {
                                if (ec) return self->finish(ec, "sendfile wait");
                                self->pump();
                              });
}

// Ends a transfer that made no progress for kIoTimeout: cancelling the wait reports the failure.
void FileSender::watch() {
  _waitTimer->expires_at(_lastProgress + kIoTimeout);
  _waitTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->_finished) return;
    if (std::chrono::steady_clock::now() - self->_lastProgress >= kIoTimeout) {
      beast::error_code ignored;
      self->_stream.socket().cancel(ignored);
      return;
    }
    self->watch();
  });
}
#else
#if defined(PELMAR_TRANSMITFILE)
void FileSender::doChunk() {
  if (_transmit) return doTransmit();
  doBufferedChunk();
}

// One block of at most kBlock bytes handed to the system, which sends it from the file cache;
// in a chunked body, with its size line before it and its CRLF after it, in the same call.
void FileSender::doTransmit() {
  const std::uint64_t n = std::min<std::uint64_t>(_end - _offset, kBlock);
  if (n == 0) {
    if (!_chunked) {
      return finish({}, "transmit file");
    }
    _stream.expires_after(kIoTimeout);
    return net::async_write(_stream, http::make_chunk_last(),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->finish(ec, "write last chunk");
                            });
  }
  auto& socket = _stream.socket();
  const auto handle = static_cast<std::uintptr_t>(socket.native_handle());
  net::windows::overlapped_ptr operation(
      socket.get_executor(),
      [self = shared_from_this(), n, handle](beast::error_code ec, std::size_t) {
        self->_transmits.remove(handle);
        self->_waitTimer->cancel();
        self->onTransmitted(ec, n);
      });
  OVERLAPPED* overlapped = operation.get();
  overlapped->Offset = static_cast<DWORD>(_offset & 0xFFFFFFFFu);
  overlapped->OffsetHigh = static_cast<DWORD>(_offset >> 32);
  TRANSMIT_FILE_BUFFERS around{};
  static char kCrlf[] = "\r\n";
  if (_chunked) {
    char size[20];
    const auto [end, error] = std::to_chars(size, size + sizeof size, n, 16);
    (void)error;
    _chunkHead.assign(size, end);
    _chunkHead += "\r\n";
    around.Head = _chunkHead.data();
    around.HeadLength = static_cast<DWORD>(_chunkHead.size());
    around.Tail = kCrlf;
    around.TailLength = 2;
  }
  // A client that stops reading ends the transfer after kIoTimeout.
  if (!_waitTimer) _waitTimer.emplace(_stream.get_executor());
  _waitTimer->expires_after(kIoTimeout);
  _waitTimer->async_wait([self = shared_from_this()](beast::error_code timerError) {
    if (!timerError) self->_stream.socket().cancel();
  });
  _transmits.add(handle);
  const BOOL done =
      ::TransmitFile(socket.native_handle(), _file.native_handle(), static_cast<DWORD>(n), 0,
                     overlapped, _chunked ? &around : nullptr, 0);
  const DWORD error = ::GetLastError();
  if (!done && error != ERROR_IO_PENDING && error != WSA_IO_PENDING) {
    operation.complete(
        beast::error_code(static_cast<int>(error), net::error::get_system_category()), 0);
  } else {
    operation.release();
  }
}

void FileSender::onTransmitted(beast::error_code ec, std::uint64_t sent) {
  if (ec == net::error::operation_not_supported && _transmit) {
    // This socket cannot take TransmitFile (a layered provider, for one): the same bytes go
    // through the buffer, from where the file stands.
    _transmit = false;
    _file.seek(_offset, ec);
    if (ec) return finish(ec, "file position");
    if (!_chunked) _left = _end - _offset;
    return doBufferedChunk();
  }
  if (ec) return finish(ec, "transmit file");
  _offset += sent;
  doTransmit();
}

void FileSender::doBufferedChunk() {
#else
void FileSender::doChunk() {
#endif
  if (!_chunked && _left == 0) {
    return finish({}, "read file");
  }
  if (_block.empty()) {
    _block.resize(_chunked ? kBlock : std::min<std::uint64_t>(_left, kBlock));
  }
  const std::size_t want =
      _chunked ? _block.size() : static_cast<std::size_t>(std::min<std::uint64_t>(_left, kBlock));
  beast::error_code ec;
  const std::size_t n = _file.read(_block.data(), want, ec);
  // A read error after the head has left can only cut the transfer short.
  if (ec) return finish(ec, "read file");
  _stream.expires_after(kIoTimeout);
  if (!_chunked) {
    // A file that shrank after its head left cannot fill the promised length.
    if (n == 0) {
      return finish(net::error::eof, "read file");
    }
    _left -= n;
    return net::async_write(_stream, net::buffer(_block.data(), n),
                            [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                              self->onChunkSent(writeError);
                            });
  }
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
