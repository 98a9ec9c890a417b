#include "server/routes/change_routes.h"

#include "server/files/file_operations.h"
#include "server/files/path_mapping.h"
#include "server/http/cross_site.h"
#include "server/http/utf8.h"
#include "server/routes/failure_texts.h"
#include "server/routes/json_body.h"

#include <boost/beast/http/field.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
    if (const auto text = userFailureText(e.code())) return std::string(*text);
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Clients hear of the change first, then the window, then the requester.
void replySuccess(const std::shared_ptr<Exchange>& exchange, Activity activity) {
  exchange->broadcastRefresh();
  exchange->notifyChanged();
  exchange->reportActivity(std::move(activity));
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

// Runs one change on the file-system pool; `work` tells how it went.
template <class Work>
void applyChange(const std::shared_ptr<Exchange>& exchange, Activity activity, Work work) {
  auto verdict = std::make_shared<changes::Verdict>(changes::Verdict::refused);
  exchange->offload(
      [verdict, work = std::move(work)] { *verdict = work(); },
      [exchange, verdict, activity = std::move(activity)](const std::exception_ptr& error) mutable {
        if (error) return exchange->sendFailure(describe(error));
        switch (*verdict) {
          case changes::Verdict::refused:
            return exchange->refuse(Refusal::forbiddenOrMissing);
          case changes::Verdict::tooLong:
            return exchange->refuse(Refusal::pathTooLong);
          case changes::Verdict::done:
            break;
        }
        replySuccess(exchange, std::move(activity));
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

// One upload in progress. The connection's thread reads the body a piece at a time while the
// file-system pool stores the pieces, one at a time and in order; memory stays at
// Exchange::kChunksHeld pieces plus the writer's buffer. The pool takes each next piece as
// soon as it has stored one, without a turn through the connection's thread, and a reader
// that has filled every piece is started again only once half of them are free: fewer
// wake-ups between the threads, which cost a fast upload much CPU. No reply leaves while a
// read is under way.
class Upload : public std::enable_shared_from_this<Upload> {
 public:
  Upload(std::shared_ptr<Exchange> exchange, const std::string& boundary)
      : _exchange(std::move(exchange)),
        _receiver(std::make_unique<changes::UploadReceiver>(
            boundary, [root = _exchange->sharedRoot(), this](std::string_view relative) {
              auto target = changes::uploadTargetBelow(root, relative);
              if (target) _received.emplace_back(relative);  // on the pool, one store at a time
              return target;
            })) {}

  void start() { doRead(); }

 private:
  static constexpr std::size_t kHeld = Exchange::kChunksHeld;
  // A paused reader starts again when fewer pieces than this wait to be stored.
  static constexpr std::size_t kReadAgainBelow = kHeld / 2;
  // A fast upload could keep a thread of the pool for itself: it lets others go first after
  // this many pieces.
  static constexpr std::size_t kStoresInARow = 8;

  struct Piece {
    boost::system::error_code ec;
    std::string_view data;
    bool last = false;
  };

  // How the stores ended: by an error, a refused target, or the closing boundary.
  struct Ending {
    std::exception_ptr error;
    changes::UploadReceiver::Outcome outcome = changes::UploadReceiver::Outcome::reading;
    bool last = false;  // the piece that ended it was the body's last
  };

  // On the connection's strand.
  void doRead() {
    _reading = true;
    _exchange->readChunk([self = shared_from_this()](boost::system::error_code ec,
                                                     std::string_view data, bool last) {
      self->onChunk({ec, data, last});
    });
  }

  void onChunk(const Piece& piece) {
    _reading = false;
    if (_reply) {
      // The upload ended while this read was under way: the piece is not wanted.
      auto reply = std::move(_reply);
      return reply();
    }
    if (_finished) return onEpilogue(piece);
    bool startStoring = false;
    bool readOn = !piece.last;
    {
      const std::lock_guard lock(_mutex);
      _ready.push_back(piece);
      // Once the stores have ended, the piece waits for onEnded, which is on its way.
      if (_ended) return;
      if (!_storing) _storing = startStoring = true;
      if (readOn && _ready.size() + (_storing ? 1 : 0) > kHeld - 1) {
        // The next read would overwrite the oldest piece held.
        _readPaused = true;
        readOn = false;
      }
    }
    if (startStoring) {
      _exchange->offloadHelper([self = shared_from_this()] { self->storeReady(); });
    }
    if (readOn) doRead();
  }

  // After the closing boundary, the rest is read only so that the connection stays usable.
  void replyReceived() {
    replySuccess(_exchange, {Activity::Kind::received, std::move(_received), {}});
  }

  void onEpilogue(const Piece& piece) {
    if (piece.ec) return failWith(piece.ec);
    if (piece.last) return replyReceived();
    doRead();
  }

  void failWith(boost::system::error_code ec) {
    // The client went away or broke the framing: the file being written is dropped, so the
    // version it was replacing stays whole.
    _receiver.reset();
    _exchange->fail(std::make_exception_ptr(std::system_error(ec)));
  }

  // On the file-system pool: stores the pieces in order while there are any.
  void storeReady() {
    for (std::size_t stored = 0;; ++stored) {
      Piece piece;
      {
        const std::lock_guard lock(_mutex);
        if (_ready.empty()) {
          _storing = false;
          return;
        }
        if (stored == kStoresInARow) {
          // Behind the other work that waits for the pool: other uploads, listings.
          return _exchange->offloadHelper([self = shared_from_this()] { self->storeReady(); });
        }
        piece = _ready.front();
        _ready.pop_front();
      }
      std::optional<Ending> ending = store(piece);
      bool readAgain = false;
      {
        const std::lock_guard lock(_mutex);
        if (ending) {
          _storing = false;
          _ended = true;
        } else if (_readPaused && _ready.size() < kReadAgainBelow) {
          _readPaused = false;
          readAgain = true;
        }
      }
      if (ending) {
        return _exchange->postBack(
            [self = shared_from_this(), ending = std::move(*ending)] { self->onEnded(ending); });
      }
      if (readAgain) _exchange->postBack([self = shared_from_this()] { self->doRead(); });
    }
  }

  // The ending, if this piece brought one.
  std::optional<Ending> store(const Piece& piece) {
    if (piece.ec) {
      return Ending{std::make_exception_ptr(std::system_error(piece.ec)), {}, true};
    }
    try {
      auto outcome = _receiver->feed(piece.data);
      if (piece.last && outcome == changes::UploadReceiver::Outcome::reading) {
        outcome = _receiver->finish();
      }
      if (outcome == changes::UploadReceiver::Outcome::reading) return std::nullopt;
      return Ending{nullptr, outcome, piece.last};
    } catch (...) {
      return Ending{std::current_exception(), {}, piece.last};
    }
  }

  // On the strand again; the pool no longer touches the upload.
  void onEnded(const Ending& ending) {
    _receiver.reset();
    if (ending.error) {
      return replyOnceQuiet([this, error = ending.error] { replyFailure(error); });
    }
    if (ending.outcome == changes::UploadReceiver::Outcome::refused) {
      // The rest of the body stays unread: the reply closes the connection.
      return replyOnceQuiet([this] { _exchange->refuse(Refusal::forbiddenOrMissing); });
    }
    // The closing boundary was stored. Pieces read past it are epilogue, taken in order.
    _finished = true;
    if (ending.last) return replyReceived();
    std::deque<Piece> after;
    {
      const std::lock_guard lock(_mutex);
      after.swap(_ready);
      _readPaused = false;
    }
    for (const Piece& piece : after) {
      if (piece.ec || piece.last) return onEpilogue(piece);
    }
    // Unless a read is under way, the reader was paused or held back for this call.
    if (!_reading) doRead();
  }

  // A target beyond the system's limits, and the failures that the user can mend, are told
  // plainly; any other gets the generic 500.
  void replyFailure(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const changes::PathTooLong&) {
      return _exchange->refuse(Refusal::pathTooLong);
    } catch (const std::system_error& e) {
      if (const auto text = userFailureText(e.code())) return _exchange->sendFailure(*text);
    } catch (...) {
    }
    _exchange->fail(error);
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
  std::vector<std::string> _received;  // the file parts' paths, in order
  // Used by one store at a time on the pool, then let go on the strand once the stores ended.
  std::unique_ptr<changes::UploadReceiver> _receiver;
  // Strand only.
  bool _reading = false;
  bool _finished = false;  // the closing boundary is stored
  // Waits for the read under way to end; it holds no reference to the upload, which the read's
  // handler keeps alive until it runs.
  std::function<void()> _reply;
  // Shared by the strand and the pool.
  std::mutex _mutex;
  std::deque<Piece> _ready;  // read, not yet stored
  bool _storing = false;     // storeReady runs on the pool
  bool _readPaused = false;  // every piece is held; the pool starts the next read
  bool _ended = false;       // a store ended the upload
};

}  // namespace

void handleUpload(const std::shared_ptr<Exchange>& exchange) {
  if (refusedAsCrossSite(exchange)) return;
  const std::optional<std::string_view> contentType =
      headerValue(*exchange, http::field::content_type);
  if (!contentType) return exchange->refuse(Refusal::boundaryMissing);
  std::optional<std::string> boundary = multipart::boundaryFromContentType(*contentType);
  if (!boundary) return exchange->refuse(Refusal::boundaryMissing);
  std::make_shared<Upload>(exchange, std::move(*boundary))->start();
}

void handleMkdir(const std::shared_ptr<Exchange>& exchange) {
  withBodyText(exchange, [exchange](const std::string& text) {
    const auto body = parsed(exchange, text, changes::parsePathBody);
    if (!body) return;
    if (isBlank(body->path)) return exchange->refuse(Refusal::pathMissing);
    applyChange(exchange, {Activity::Kind::folderMade, {*body->path}, {}},
                [root = exchange->sharedRoot(), path = *body->path] {
                  return changes::makeFolders(root, path);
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
    applyChange(exchange, {Activity::Kind::renamed, {oldPath, newPath}, {}},
                [root = exchange->sharedRoot(), oldPath, newPath] {
                  return changes::renameEntry(root, oldPath, newPath);
                });
  });
}

void handleDelete(const std::shared_ptr<Exchange>& exchange) {
  withBodyText(exchange, [exchange](const std::string& text) {
    const auto body = parsed(exchange, text, changes::parsePathBody);
    if (!body) return;
    if (isBlank(body->path)) return exchange->refuse(Refusal::pathMissing);
    // A big folder takes a while to remove: off the connections' threads.
    applyChange(exchange, {Activity::Kind::deleted, {*body->path}, {}},
                [root = exchange->sharedRoot(), path = *body->path] {
                  return changes::deleteEntry(root, path);
                });
  });
}

}  // namespace pelmar::web
