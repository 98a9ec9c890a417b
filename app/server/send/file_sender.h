#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
// one has left, so memory stays at one block whatever the file's size.
//
// The build picks one way of sending (file_sender_<way>.cpp): sendfile on Linux, TransmitFile
// on Windows (through the buffer on a socket that refuses it), and elsewhere, or when the build
// asks for it (PELMAR_BUFFERED_FILE_SEND) so that the tests run it, through one buffer.
class FileSender : public std::enable_shared_from_this<FileSender> {
 public:
  // `what` names the step that failed, for the session's fail().
  using Done = std::function<void(boost::beast::error_code ec, const char* what)>;

  // `owner` keeps the stream alive while the file is sent.
  static std::shared_ptr<FileSender> make(
      boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
      boost::beast::http::response<boost::beast::http::empty_body> head, boost::beast::file file,
      TransmitsUnderWay& transmits);

  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;
  virtual ~FileSender() = default;

  // Calls `done` once, when the last byte has left or the transfer was cut short.
  void run(Done done);

 protected:
  // Large enough that the per-block overhead vanishes, small enough that memory stays flat.
  static constexpr std::size_t kBlock = std::size_t{1024} * 1024;

  FileSender(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
             boost::beast::http::response<boost::beast::http::empty_body> head,
             boost::beast::file file, TransmitsUnderWay& transmits);

  virtual void start() = 0;
  // Reports the outcome to `done`, once.
  virtual void finish(boost::beast::error_code ec, const char* what);
  // The content-length that the session put in the head.
  [[nodiscard]] std::uint64_t declaredLength() const;

  boost::beast::tcp_stream& _stream;
  boost::beast::http::response<boost::beast::http::empty_body> _head;
  boost::beast::file _file;
  TransmitsUnderWay& _transmits;
  const bool _chunked;

 private:
  std::shared_ptr<void> _owner;
  Done _done;
};

}  // namespace pelmar::web
