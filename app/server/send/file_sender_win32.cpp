// Downloads on Windows: each block handed to the system with TransmitFile, which sends it from
// the file cache; through the buffer on a socket that refuses it.
#include "server/net/timeouts.h"
#include "server/send/buffered_file_sender.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include <mswsock.h>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

class TransmitFileSender : public BufferedFileSender {
 public:
  TransmitFileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                     http::response<http::empty_body> head, beast::file file,
                     TransmitsUnderWay& transmits)
      : BufferedFileSender(stream, std::move(owner), std::move(head), std::move(file), transmits) {}

 private:
  void start() override;
  void next() override;
  void doTransmit();
  void onTransmitted(beast::error_code ec, std::uint64_t sent);
  std::shared_ptr<TransmitFileSender> self() {
    return std::static_pointer_cast<TransmitFileSender>(shared_from_this());
  }

  bool _transmit = true;  // false once the socket refused TransmitFile
  std::uint64_t _offset = 0;
  std::uint64_t _end = 0;
  std::string _chunkHead;
  std::optional<net::steady_timer> _waitTimer;
};

void TransmitFileSender::start() {
  beast::error_code ec;
  _offset = _file.pos(ec);
  if (ec) return finish(ec, "file position");
  _end = _chunked ? _file.size(ec) : _offset + declaredLength();
  if (ec) return finish(ec, "file size");
  BufferedFileSender::start();
}

void TransmitFileSender::next() {
  if (_transmit) return doTransmit();
  sendBlock();
}

// One block of at most kBlock bytes handed to the system, which sends it from the file cache;
// in a chunked body, with its size line before it and its CRLF after it, in the same call.
void TransmitFileSender::doTransmit() {
  const std::uint64_t n = std::min<std::uint64_t>(_end - _offset, kBlock);
  if (n == 0) {
    if (!_chunked) {
      return finish({}, "transmit file");
    }
    _stream.expires_after(kIoTimeout);
    return net::async_write(_stream, http::make_chunk_last(),
                            [self = self()](beast::error_code ec, std::size_t) {
                              self->finish(ec, "write last chunk");
                            });
  }
  auto& socket = _stream.socket();
  const auto handle = static_cast<std::uintptr_t>(socket.native_handle());
  net::windows::overlapped_ptr operation(
      socket.get_executor(), [self = self(), n, handle](beast::error_code ec, std::size_t) {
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
  _waitTimer->async_wait([self = self()](beast::error_code timerError) {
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

void TransmitFileSender::onTransmitted(beast::error_code ec, std::uint64_t sent) {
  if (ec == net::error::operation_not_supported && _transmit) {
    // This socket cannot take TransmitFile (a layered provider, for one): the same bytes go
    // through the buffer, from where the file stands.
    _transmit = false;
    _file.seek(_offset, ec);
    if (ec) return finish(ec, "file position");
    if (!_chunked) _left = _end - _offset;
    return sendBlock();
  }
  if (ec) return finish(ec, "transmit file");
  _offset += sent;
  doTransmit();
}

}  // namespace

std::shared_ptr<FileSender> FileSender::make(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                                             http::response<http::empty_body> head,
                                             beast::file file, TransmitsUnderWay& transmits) {
  return std::make_shared<TransmitFileSender>(stream, std::move(owner), std::move(head),
                                              std::move(file), transmits);
}

void TransmitsUnderWay::cancelAll() {
  std::lock_guard lock(_mutex);
  // The sockets are still open: each transfer holds its connection, and with it its socket,
  // until its completion has run.
  for (const auto socket : _sockets) {
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
  }
}

}  // namespace pelmar::web
