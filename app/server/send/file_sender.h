#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// sendfile on Linux, TransmitFile on Windows; the buffered path elsewhere, on a Windows socket
// that refuses TransmitFile, and everywhere when the build asks for it
// (PELMAR_BUFFERED_FILE_SEND) so that the tests run it.
#if defined(__linux__) && !defined(PELMAR_BUFFERED_FILE_SEND)
#define PELMAR_SENDFILE 1
#elif defined(_WIN32) && !defined(PELMAR_BUFFERED_FILE_SEND)
#define PELMAR_TRANSMITFILE 1
#endif

#if defined(PELMAR_SENDFILE) || defined(PELMAR_TRANSMITFILE)
#include <boost/asio/steady_timer.hpp>
#endif
#include <string>

namespace pelmar::web {

// The sockets with a TransmitFile under way. The system ends such a transfer only once the
// client has taken its bytes or the operation is cancelled, and destroying an io_context waits
// for every system operation under way: a stopping server cancels these first, or a client that
// stopped reading would hold the stop for ever. Empty where downloads do not use TransmitFile.
class TransmitsUnderWay {
 public:
  void add(std::uintptr_t socket);
  void remove(std::uintptr_t socket);
  // Cancels every transfer still under way; their completions then end their connections.
  void cancelAll();

 private:
  std::mutex _mutex;
  std::vector<std::uintptr_t> _sockets;
};

// Sends a download: the reply's head, then the open file from its current position. A head with
// a content-length gets exactly that many bytes as a plain body (a byte range); any other head
// gets the rest of the file as a chunked body. The next block is read only once the previous
// one has left, so memory stays at one block whatever the file's size. On Linux the data go
// from the page cache to the socket with sendfile, on Windows with TransmitFile; elsewhere
// through one buffer of kBlock bytes.
class FileSender : public std::enable_shared_from_this<FileSender> {
 public:
  // `what` names the step that failed, for the session's fail().
  using Done = std::function<void(boost::beast::error_code ec, const char* what)>;

  // `owner` keeps the stream alive while the file is sent.
  FileSender(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
             boost::beast::http::response<boost::beast::http::empty_body> head,
             boost::beast::file file, TransmitsUnderWay& transmits);

  // Calls `done` once, when the last byte has left or the transfer was cut short.
  void run(Done done);

 private:
  bool _chunked = true;
#if defined(PELMAR_SENDFILE)
  void startSending();
  void pump();
  void nextBlock();
  void waitWritable();
  void watch();
  // The socket is corked from the head to the last byte (TCP_CORK), so that the system packs
  // the head and the chunk framing with the file's bytes instead of sending small segments.
  void cork(bool on);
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
  std::optional<boost::asio::steady_timer> _waitTimer;
#else
  void onHead(boost::beast::error_code ec);
  void doChunk();
  void onChunkSent(boost::beast::error_code ec);
#if defined(PELMAR_TRANSMITFILE)
  void doTransmit();
  void onTransmitted(boost::beast::error_code ec, std::uint64_t sent);
  bool _transmit = true;  // false once the socket refused TransmitFile
  std::uint64_t _offset = 0;
  std::uint64_t _end = 0;
  std::string _chunkHead;
  std::optional<boost::asio::steady_timer> _waitTimer;
  void doBufferedChunk();
#endif
  std::uint64_t _left = 0;  // of a body with a content-length
  std::vector<char> _block;
#endif
  void finish(boost::beast::error_code ec, const char* what);

  boost::beast::tcp_stream& _stream;
  std::shared_ptr<void> _owner;
  boost::beast::http::response<boost::beast::http::empty_body> _head;
  boost::beast::file _file;
  TransmitsUnderWay& _transmits;
  Done _done;
};

}  // namespace pelmar::web
