#pragma once

#include "server/send/body_source.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar::web {

// Sends a reply whose body a BodySource makes: the head, then the pieces as chunks (HTTP/1.1)
// or as they are, the connection closing after them (HTTP/1.0, which gets no transfer coding).
// Two buffers of kPiece bytes: one is being sent while the pool fills the other, so memory stays
// flat whatever the body's length and the disk and the network work at once.
class StreamSender : public std::enable_shared_from_this<StreamSender> {
 public:
  using Done = std::function<void(boost::beast::error_code ec, const char* what)>;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  StreamSender(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
               boost::beast::http::response<boost::beast::http::empty_body> head,
               std::shared_ptr<BodySource> source, boost::asio::thread_pool& pool,
               const std::atomic<bool>& stopping);

  // Without a source, only the head is sent (HEAD). Calls `done` once, when the last byte has left
  // or the transfer was cut short.
  void run(Done done);

 private:
  void produce(std::size_t index);
  void onProduced(std::size_t index, std::size_t got, bool failed);
  void writeNext();
  void finish(boost::beast::error_code ec, const char* what);

  boost::beast::tcp_stream& _stream;
  std::shared_ptr<void> _owner;
  boost::beast::http::response<boost::beast::http::empty_body> _head;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>>
      _serializer;
  std::shared_ptr<BodySource> _source;
  boost::asio::thread_pool& _pool;
  const std::atomic<bool>& _stopping;
  bool _chunked = true;
  std::array<std::vector<char>, 2> _buffers;
  std::size_t _next = 0;                    // the buffer that is sent next
  std::optional<std::size_t> _readyLength;  // of `_next`, once made
  std::array<char, 24> _chunkHead{};
  bool _writing = true;  // the head first
  bool _finished = false;
  Done _done;
};

}  // namespace pelmar::web
