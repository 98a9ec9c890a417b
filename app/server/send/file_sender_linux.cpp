// Downloads on Linux: the file's bytes go from the page cache to the socket with sendfile, and
// only the head and the chunk framing pass through memory.
#include "server/net/timeouts.h"
#include "server/send/file_sender.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

class SendfileSender : public FileSender {
 public:
  SendfileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                 http::response<http::empty_body> head, beast::file file,
                 TransmitsUnderWay& transmits)
      : FileSender(stream, std::move(owner), std::move(head), std::move(file), transmits) {}

 private:
  // No memory is held for a block sent from the file: a large one needs less framing.
  static constexpr std::uint64_t kSendfileBlock = std::uint64_t{4} * kBlock;

  void start() override;
  void finish(beast::error_code ec, const char* what) override;
  void pump();
  void nextBlock();
  void waitWritable();
  void watch();
  // The socket is corked from the head to the last byte (TCP_CORK), so that the system packs
  // the head and the chunk framing with the file's bytes instead of sending small segments.
  void cork(bool on);
  std::shared_ptr<SendfileSender> self() {
    return std::static_pointer_cast<SendfileSender>(shared_from_this());
  }

  std::string _framing;  // bytes to send before the next block of the file
  std::size_t _framingSent = 0;
  std::uint64_t _blockLeft = 0;  // of the current block, still to send from the file
  bool _afterChunk = false;      // a chunk was sent: its CRLF leads the next framing
  bool _ended = false;           // the framing holds the body's last bytes
  bool _finished = false;
  std::uint64_t _offset = 0;
  std::uint64_t _end = 0;
  std::uint64_t _sinceYield = 0;  // bytes sent since this sender last let others run
  // One timer watches the whole transfer: it fires only if nothing left for kIoTimeout.
  std::chrono::steady_clock::time_point _lastProgress;
  std::optional<net::steady_timer> _waitTimer;
};

// The head is sent with the first block's framing; then each block straight from the file.
void SendfileSender::start() {
  beast::error_code ec;
  _offset = _file.pos(ec);
  if (ec) return finish(ec, "file position");
  _end = _chunked ? _file.size(ec) : _offset + declaredLength();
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

void SendfileSender::finish(beast::error_code ec, const char* what) {
  _finished = true;
  if (_waitTimer) _waitTimer->cancel();
  cork(false);
  FileSender::finish(ec, what);
}

// While corked, the system sends only full segments: the head and the chunk framing leave
// packed with the file's bytes, and a sendfile call that the socket cuts short leaves no small
// segment behind. Uncorking sends what is left. Only a hint: a refusal changes nothing else.
void SendfileSender::cork(bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(_stream.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Queues the framing and the length of the next block: at most kSendfileBlock bytes; in a
// chunked body, the size line before it (after the previous chunk's CRLF), or the last chunk.
void SendfileSender::nextBlock() {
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
void SendfileSender::pump() {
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
      return net::post(_stream.get_executor(), [self = self()] { self->pump(); });
    }
  }
}

void SendfileSender::waitWritable() {
  _sinceYield = 0;
  _stream.socket().async_wait(net::socket_base::wait_write, [self = self()](beast::error_code ec) {
    if (ec) return self->finish(ec, "sendfile wait");
    self->pump();
  });
}

// Ends a transfer that made no progress for kIoTimeout: cancelling the wait reports the failure.
void SendfileSender::watch() {
  _waitTimer->expires_at(_lastProgress + kIoTimeout);
  _waitTimer->async_wait([self = self()](beast::error_code ec) {
    if (ec || self->_finished) return;
    if (std::chrono::steady_clock::now() - self->_lastProgress >= kIoTimeout) {
      beast::error_code ignored;
      self->_stream.socket().cancel(ignored);
      return;
    }
    self->watch();
  });
}

}  // namespace

std::shared_ptr<FileSender> FileSender::make(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                                             http::response<http::empty_body> head,
                                             beast::file file, TransmitsUnderWay& transmits) {
  return std::make_shared<SendfileSender>(stream, std::move(owner), std::move(head),
                                          std::move(file), transmits);
}

// Nothing is ever under way: sendfile returns as soon as the socket is full.
void TransmitsUnderWay::cancelAll() {}

}  // namespace pelmar::web
