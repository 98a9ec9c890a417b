/*
 * Keeps a mutex-guarded list of sockets with a system transfer under way, and holds the state that
 * every download sender shares. run() stores the completion and then calls the subclass's start().
 * finish() passes the outcome to that completion at most once.
 */
#include "server/send/file_sender.h"

#include <algorithm>
#include <charconv>

namespace pelmar::web {

namespace beast = boost::beast;
namespace http = beast::http;

void TransmitsUnderWay::add(std::uintptr_t socket) {
  std::lock_guard lock(_mutex);
  _sockets.push_back(socket);
}

void TransmitsUnderWay::remove(std::uintptr_t socket) {
  std::lock_guard lock(_mutex);
  const auto found = std::find(_sockets.begin(), _sockets.end(), socket);
  // Removes one entry. A socket that is not in the list is ignored.
  if (found != _sockets.end()) _sockets.erase(found);
}

FileSender::FileSender(beast::tcp_stream& stream, std::shared_ptr<void> owner,
                       http::response<http::empty_body> head, beast::file file,
                       TransmitsUnderWay& transmits)
    : _stream(stream),
      _head(std::move(head)),
      _file(std::move(file)),
      _transmits(transmits),
      _chunked(!_head.has_content_length()),
      _owner(std::move(owner)) {}

void FileSender::run(Done done) {
  _done = std::move(done);
  start();
}

void FileSender::finish(beast::error_code ec, const char* what) {
  // `_done` is emptied before the call, so any later finish(), including one made from inside
  // `done`, does nothing.
  auto done = std::move(_done);
  _done = nullptr;
  if (done) done(ec, what);
}

// The head is ours, so it is well formed.
std::uint64_t FileSender::declaredLength() const {
  const auto text = _head[http::field::content_length];
  std::uint64_t length = 0;
  // If the text does not parse, `length` stays 0.
  std::from_chars(text.data(), text.data() + text.size(), length);
  return length;
}

}  // namespace pelmar::web
