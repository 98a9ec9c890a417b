#include "server/change_routes.h"

#include "server/cross_site.h"
#include "server/file_operations.h"
#include "server/json_body.h"
#include "server/path_mapping.h"
#include "server/utf8.h"

#include <boost/beast/http/field.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace pelmar::web {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOk = R"({"status":"ok"})";

std::optional<std::string_view> headerValue(const Exchange& exchange, http::field name) {
  const auto& headers = exchange.headers();
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->value();
}

// A page of another web site can make the user's browser post here (a form or a text/plain
// body needs no permission), so a change request must come from the share's own page or from
// a client that sends no Origin at all. Answers the refusal itself; true when it did.
bool refusedAsCrossSite(const std::shared_ptr<Exchange>& exchange) {
  if (!isCrossSiteRequest(headerValue(*exchange, http::field::origin),
                          headerValue(*exchange, http::field::host))) {
    return false;
  }
  exchange->refuse(Refusal::crossSite);
  return true;
}

// The short description that a JSON route sends back with its 500: the operating system's
// message alone, never a path of this machine.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {  // filesystem_error included
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Clients hear of the change first, then the window, then the requester.
void replySuccess(const std::shared_ptr<Exchange>& exchange) {
  exchange->broadcastRefresh();
  exchange->notifyChanged();
  exchange->sendJson(http::status::ok, std::string(kOk));
}

// Reads the whole body of a JSON route as UTF-8 text and hands it to `act`; answers a body
// that cannot be read or decoded itself.
template <class Act>
void withBodyText(const std::shared_ptr<Exchange>& exchange, Act act) {
  if (refusedAsCrossSite(exchange)) return;
  exchange->readBody([exchange, act = std::move(act)](boost::system::error_code ec,
                                                      const std::string& body) mutable {
    if (ec) return exchange->sendFailure(ec.message());
    std::string text;
    try {
      text = changes::decodeBody(
          body, headerValue(*exchange, http::field::content_type).value_or(std::string_view()));
    } catch (const changes::BodyError& e) {
      return exchange->sendFailure(e.what());
    }
    act(std::move(text));
  });
}

// The shared root is not an entry of the share: deleting or renaming it would take the whole
// share away in one request, so it is refused like a target outside.
bool isSharedRootItself(const std::string& root, const fs::path& target) {
  return paths::resolve(target) == paths::resolve(paths::mappedPath(root, ""));
}

// Runs one change on the file-system pool. `work` returns false when a target was refused.
template <class Work>
void applyChange(const std::shared_ptr<Exchange>& exchange, Work work) {
  auto allowed = std::make_shared<bool>(false);
  exchange->offload([allowed, work = std::move(work)] { *allowed = work(); },
                    [exchange, allowed](const std::exception_ptr& error) {
                      if (error) {
                        return exchange->sendFailure(describe(error));
                      }
                      if (!*allowed) {
                        return exchange->refuse(Refusal::forbiddenOrMissing);
                      }
                      replySuccess(exchange);
                    });
}

// Parses the body with `parse`; a body that is not the expected JSON object gets its 500.
template <class Parse>
auto parsed(const std::shared_ptr<Exchange>& exchange, const std::string& text, Parse parse)
    -> std::optional<decltype(parse(text))> {
  try {
    return parse(text);
  } catch (const changes::BodyError& e) {
    exchange->sendFailure(e.what());
    return std::nullopt;
  }
}

bool isBlank(const std::optional<std::string>& text) {
  return !text || utf8::trimBlanks(*text).empty();
}

// One upload in progress: the body is read a chunk at a time, and the next chunk is read
// while the last one is stored, so memory stays at two chunks plus the writer's buffer. The
// chunks are stored one at a time, in order. No reply leaves while a read is under way.
class Upload : public std::enable_shared_from_this<Upload> {
 public:
  Upload(std::shared_ptr<Exchange> exchange, const std::string& boundary)
      : _exchange(std::move(exchange)),
        _receiver(std::make_unique<changes::UploadReceiver>(
            boundary, [root = _exchange->sharedRoot()](std::string_view relative) {
              return paths::confineToSharedRoot(root, relative);
            })) {}

  void start() { doRead(); }

 private:
  struct Piece {
    boost::system::error_code ec;
    std::string_view data;
    bool last = false;
  };

  void doRead() {
    _reading = true;
    _exchange->readChunk([self = shared_from_this()](boost::system::error_code ec,
                                                     std::string_view data, bool last) {
      self->onChunk({ec, data, last});
    });
  }

  void onChunk(Piece piece) {
    _reading = false;
    if (_reply) {
      // The store ended the upload while this read was under way: the piece is not wanted.
      auto reply = std::move(_reply);
      return reply();
    }
    // The chunk stays valid until the read after next, which starts once it is stored.
    if (_storing) {
      _waiting = piece;
      return;
    }
    take(piece);
  }

  // Neither a read nor a store is under way.
  void take(Piece piece) {
    if (piece.ec) {
      // The client went away or broke the framing: the file being written is dropped, so
      // the version it was replacing stays whole.
      _receiver.reset();
      return _exchange->fail(std::make_exception_ptr(std::system_error(piece.ec)));
    }
    if (_finished) {
      // The closing boundary was read; what follows is the epilogue, read only so that the
      // connection stays usable.
      if (piece.last) return replySuccess(_exchange);
      return doRead();
    }
    _storing = true;
    _exchange->offload([self = shared_from_this(), piece] { self->store(piece.data, piece.last); },
                       [self = shared_from_this(), last = piece.last](
                           const std::exception_ptr& error) { self->onStored(error, last); });
    if (!piece.last) doRead();
  }

  // Runs on the file-system pool; one call at a time for an upload.
  void store(std::string_view data, bool last) {
    _outcome = _receiver->feed(data);
    if (last && _outcome == changes::UploadReceiver::Outcome::reading) {
      _outcome = _receiver->finish();
    }
  }

  void onStored(const std::exception_ptr& error, bool last) {
    _storing = false;
    if (error) {
      _receiver.reset();
      return replyOnceQuiet([this, error] { _exchange->fail(error); });
    }
    switch (_outcome) {
      case changes::UploadReceiver::Outcome::reading:
        return takeWaiting();
      case changes::UploadReceiver::Outcome::refused:
        // The rest of the body stays unread: the reply closes the connection.
        _receiver.reset();
        return replyOnceQuiet([this] { _exchange->refuse(Refusal::forbiddenOrMissing); });
      case changes::UploadReceiver::Outcome::done:
        _receiver.reset();
        _finished = true;
        if (last) return replySuccess(_exchange);
        return takeWaiting();
    }
  }

  // The piece that arrived during the store, if any; otherwise its read is still under way.
  void takeWaiting() {
    if (!_waiting) return;
    const Piece piece = *_waiting;
    _waiting.reset();
    take(piece);
  }

  // A read under way is ended first: its client may have stopped sending.
  void replyOnceQuiet(std::function<void()> reply) {
    if (_reading) {
      _reply = std::move(reply);
      return _exchange->cancelRead();
    }
    reply();
  }

  std::shared_ptr<Exchange> _exchange;
  std::unique_ptr<changes::UploadReceiver> _receiver;
  changes::UploadReceiver::Outcome _outcome = changes::UploadReceiver::Outcome::reading;
  bool _finished = false;
  bool _reading = false;
  bool _storing = false;
  std::optional<Piece> _waiting;  // read during a store, taken when the store ends
  // Waits for the read under way to end; it holds no reference to the upload, which the read's
  // handler keeps alive until it runs.
  std::function<void()> _reply;
};

}  // namespace

void handleUpload(const std::shared_ptr<Exchange>& exchange) {
  if (refusedAsCrossSite(exchange)) return;
  const std::optional<std::string_view> contentType =
      headerValue(*exchange, http::field::content_type);
  if (!contentType) return exchange->refuse(Refusal::boundaryMissing);
  std::make_shared<Upload>(exchange, multipart::boundaryFromContentType(*contentType))->start();
}

void handleMkdir(const std::shared_ptr<Exchange>& exchange) {
  withBodyText(exchange, [exchange](const std::string& text) {
    const auto body = parsed(exchange, text, changes::parsePathBody);
    if (!body) return;
    if (isBlank(body->path)) return exchange->refuse(Refusal::pathMissing);
    applyChange(exchange, [root = exchange->sharedRoot(), path = *body->path] {
      const std::optional<fs::path> folder = paths::confineToSharedRoot(root, path);
      if (!folder) return false;
      changes::makeFolders(*folder);
      return true;
    });
  });
}

void handleRename(const std::shared_ptr<Exchange>& exchange) {
  withBodyText(exchange, [exchange](const std::string& text) {
    const auto body = parsed(exchange, text, changes::parseRenameBody);
    if (!body) return;
    if (!body->oldPath || isBlank(body->newName)) {
      return exchange->refuse(Refusal::invalidParameters);
    }
    const std::string oldPath = paths::sanitizePath(*body->oldPath);
    const std::string newPath =
        changes::renamedRelativePath(oldPath, utf8::trimBlanks(*body->newName));
    applyChange(exchange, [root = exchange->sharedRoot(), oldPath, newPath] {
      const std::optional<fs::path> source = paths::confineToSharedRoot(root, oldPath);
      const std::optional<fs::path> destination = paths::confineToSharedRoot(root, newPath);
      if (!source || !destination || isSharedRootItself(root, *source)) return false;
      changes::renameEntry(*source, *destination);
      return true;
    });
  });
}

void handleDelete(const std::shared_ptr<Exchange>& exchange) {
  withBodyText(exchange, [exchange](const std::string& text) {
    const auto body = parsed(exchange, text, changes::parsePathBody);
    if (!body) return;
    if (isBlank(body->path)) return exchange->refuse(Refusal::pathMissing);
    // A big folder takes a while to remove: off the connections' threads.
    applyChange(exchange, [root = exchange->sharedRoot(), path = *body->path] {
      const std::optional<fs::path> target = paths::confineToSharedRoot(root, path);
      if (!target || isSharedRootItself(root, *target)) return false;
      changes::deleteEntry(*target);
      return true;
    });
  });
}

}  // namespace pelmar::web
