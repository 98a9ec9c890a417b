#pragma once

#include "server/activity.h"
#include "server/routes/refusals.h"
#include "server/send/body_source.h"
#include "server/send/shared_body.h"

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelmar::web {

class ListingCache;

// One HTTP request being answered: everything a route handler sees and does.
//
// A handler gets a shared_ptr<Exchange> and keeps it (captures it) across its asynchronous
// steps. Every callback below runs on the connection's strand, one at a time, so a handler
// needs no lock of its own; call an exchange's methods only from its handler or from those
// callbacks.
//
// Body: readChunk hands over the next piece of the body and reads nothing more until it is
// called again (back-pressure for streamed uploads); readBody collects the whole body. A reply
// sent before the body was read to its end closes the connection once the reply has left: the
// rest of the body is never read.
//
// Reply: exactly one send*/refuse/fail call per exchange. An exception thrown by a handler or by
// one of its callbacks, fail(), or an exchange dropped without a reply all give the generic 500
// "Internal Server Error" with its log line and error report. The common headers (Date,
// X-Powered-By, the protective headers) are added to every reply, and a HEAD request gets the
// reply's status and headers with an empty body.
class Exchange {
 public:
  virtual ~Exchange() = default;

  // Request head.
  virtual std::string_view method() const = 0;  // upper-cased
  virtual std::string_view path() const = 0;    // the target before "?"
  virtual std::string_view query() const = 0;   // the target after "?", still percent-encoded
  virtual const boost::beast::http::fields& headers() const = 0;

  // The shared root as it was when this request arrived.
  virtual const std::string& sharedRoot() const = 0;

  // The text of the interface page, read once per server and kept; throws when it cannot be
  // read (a later call tries again).
  virtual std::string interfacePage() = 0;
  // The same page in gzip, made once and kept; empty where this build cannot compress.
  virtual std::string interfacePageGzipped() = 0;
  // The listing shared by every request of this server.
  virtual ListingCache& listings() = 0;

  // Body. `data` stays valid until readChunk is called kChunksHeld more times (while the
  // handler holds the exchange), so it can be handed to offloaded work without a copy while
  // the next pieces are read; one read at a time. `last` is true with the final piece (which
  // may be empty). An error (client gone, malformed framing) comes with `last` true.
  static constexpr std::size_t kChunksHeld = 4;
  using ChunkHandler =
      std::function<void(boost::system::error_code ec, std::string_view data, bool last)>;
  virtual void readChunk(ChunkHandler handler) = 0;
  // Ends a readChunk under way: its handler gets operation_aborted, with `last` true, so that
  // a reply need not wait for a client that has stopped sending.
  virtual void cancelRead() = 0;
  // readBody takes at most kBodyLimit bytes: a longer body (announced or sent) is answered 413
  // "Requête trop volumineuse." by the exchange itself, and `handler` is never called.
  static constexpr std::size_t kBodyLimit = std::size_t{64} * 1024;
  using BodyHandler = std::function<void(boost::system::error_code ec, std::string body)>;
  virtual void readBody(BodyHandler handler) = 0;

  // Runs blocking work (a tree walk, a recursive delete) on the server's file-system pool so
  // that no connection stalls, then `done` on this connection's strand with what `work` threw.
  virtual void offload(std::function<void()> work,
                       std::function<void(std::exception_ptr error)> done) = 0;
  // For work that shares itself out: runs `task` on the same pool, with nothing called back;
  // `task` must not throw. offloadThreads() is the size of the pool.
  virtual void offloadHelper(std::function<void()> task) = 0;
  virtual unsigned offloadThreads() const = 0;
  // Runs `task` on this connection's strand; callable from offloaded work. What it throws
  // becomes the generic 500.
  virtual void postBack(std::function<void()> task) = 0;

  // Sends "refresh" to every live-update client; then call notifyChanged() for the owner's
  // onChanged. Both before replying, so that clients hear of a change before its requester.
  virtual void broadcastRefresh() = 0;
  virtual void notifyChanged() = 0;
  // Tells the owner's onActivity what this request changed, with the client's address.
  virtual void reportActivity(Activity activity) = 0;

  // Replies. A refusal's status and text come from one table (refusals.h); a failure that a
  // handler describes itself (an operating-system message) goes out as a 500 with that text.
  virtual void refuse(Refusal why) = 0;
  virtual void sendFailure(std::string_view description) = 0;
  virtual void sendJson(boost::beast::http::status status, std::string json) = 0;
  // A complete reply; content-length is set from the body.
  virtual void send(boost::beast::http::response<boost::beast::http::string_body> reply) = 0;
  // A reply whose body many replies share; the handler sets content-length (which HEAD keeps).
  virtual void sendShared(SharedReply reply) = 0;
  // Headers given here, then the open file from its current position, in fixed-size blocks:
  // exactly content-length bytes; without one in `head`, the length is the rest of the file as
  // it stands now.
  virtual void sendFile(boost::beast::http::response<boost::beast::http::empty_body> head,
                        boost::beast::file file) = 0;
  // Headers given here (no content-length: the length is not known before the end), then the
  // body that `source` makes while it is sent.
  virtual void sendStream(boost::beast::http::response<boost::beast::http::empty_body> head,
                          std::shared_ptr<BodySource> source) = 0;
  virtual void fail(std::exception_ptr error) = 0;
};

using RouteHandler = std::function<void(const std::shared_ptr<Exchange>& exchange)>;

}  // namespace pelmar::web
