#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A streaming multipart/form-data reader (RFC 7578 bodies, RFC 2046 framing).
//
// Push-style: the caller feeds whatever bytes arrived from the socket, in any slicing, and the
// reader reports to a sink, in order, the start of each part with its headers, the part's body
// in pieces, and the end of each part. A part is never held whole: body bytes are handed on as
// soon as they cannot be the start of a delimiter. The boundary search costs time linear in
// the body whatever the boundary and the data, and a delimiter split across two feeds is found.
namespace pelmar::multipart {

// The headers of one part, in the order sent. Names are matched without regard to case.
class PartHeaders {
 public:
  // The value of the first header called `name`, or nullptr.
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return _fields; }

  void add(std::string name, std::string value);
  void appendToLast(std::string_view continuation);
  bool empty() const { return _fields.empty(); }
  void clear() { _fields.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> _fields;
};

// Receives the events of one body. Each method returns false to stop reading at once (for
// example a refused upload target): the reader then reports nothing more. An exception thrown
// here leaves the reader unusable; it is propagated to the caller of feed().
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool onPartBegin(const PartHeaders& headers) = 0;
  // `data` is valid only during the call and is never empty.
  virtual bool onPartData(std::string_view data) = 0;
  virtual bool onPartEnd() = 0;
};

class Reader {
 public:
  enum class Status {
    needMore,  // every byte so far is accounted for; feed the next ones
    done,      // the closing delimiter was read; later bytes (the epilogue) are ignored
    stopped,   // the sink asked to stop
    failed,    // the body does not follow the framing; error() says why
  };

  // `boundary` is used exactly as given. A boundary holding CR or LF can never be matched in a
  // framed body, so the reader fails at the first feed.
  explicit Reader(const std::string& boundary);

  // Reads the next bytes of the body. Once the status is not needMore, further feeds change
  // nothing and return the same status.
  Status feed(std::string_view bytes, Sink& sink);

  // The body ended. Anything short of the closing delimiter is a failure.
  Status finish();

  Status status() const { return _status; }
  const std::string& error() const { return _error; }

  // A whole part's header block may not exceed this many bytes.
  static constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;

 private:
  enum class State { scanning, afterDelimiter, closingDash, padding, lineFeed, headers };

  Status fail(std::string why);
  std::size_t findDelimiter(const char* data, std::size_t size) const;
  bool emitData(const char* data, std::size_t size, Sink& sink);
  bool emitCarry(std::size_t count, Sink& sink);
  // Scans for the next delimiter; returns how many bytes of `bytes` were used.
  std::size_t scan(std::string_view bytes, Sink& sink, bool& found);
  std::size_t readBoundaryTail(std::string_view bytes);
  std::size_t readHeaders(std::string_view bytes, Sink& sink);
  bool headerLine(std::string_view line, Sink& sink);

  std::string _delimiter;  // CRLF "--" boundary
  State _state = State::scanning;
  Status _status = Status::needMore;
  std::string _error;
  bool _inPart = false;      // the scanned bytes are part data (not the preamble)
  std::string _carry;        // bytes seen but possibly the start of a delimiter
  std::size_t _virtual = 0;  // leading bytes of _carry that stand for a CRLF not in the body
  std::string _line;
  std::size_t _headerBytes = 0;
  PartHeaders _headers;
};

// The boundary parameter of an upload's Content-Type value, quoted or not, its name in any
// case; nothing when it is absent or empty.
std::optional<std::string> boundaryFromContentType(std::string_view contentType);

// What a part is, by the `name` parameter of its Content-Disposition value: exactly "paths"
// for a path part, exactly "files" for a file part.
enum class PartKind { path, file, other };
PartKind classifyPart(std::string_view contentDisposition);

// The file name of a file part: its `filename*` when that decodes, else its `filename`;
// "uploaded_file" when neither gives a name.
std::string fileNameOf(std::string_view contentDisposition);

}  // namespace pelmar::multipart
