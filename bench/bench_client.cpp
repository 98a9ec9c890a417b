// Load generator for the whole-process benchmarks of the share server.
//
//   pelmar_bench_client ws-fanout --port P [--clients N] [--rounds R]
//                                 [--trigger mkdir|sigterm] [--pid PID] [--timeout S] [--hold S]
//     Opens N live-update connections to /ws, keeps them open S seconds (default 0.5), then
//     per round sends one trigger and waits until every connection has received the notice
//     it causes: "refresh" after a POST /api/mkdir, "server_stopped" after SIGTERM to the
//     server process. With --rounds 0 it only holds the connections open.
//
//     With --dead D the first D connections stop reading after their handshake (they answer
//     no ping, take no notice): they play devices that went to sleep. They are left out of
//     the rounds, and at the end the program tells how many of them the server has closed.
//
//   pelmar_bench_client http-burst --port P [--path /api/files] [--concurrency N] [--rounds R]
//     Starts N GET requests at the same instant, each on its own connection, and waits for
//     all of them.
//
//   pelmar_bench_client hold --port P [--connections N]
//                            [--kind idle|half-head|half-body|unread] [--hold S] [--pid PID]
//                            [--interval MS] [--after S]
//     Opens N connections and leaves each idle, or with half a request head, or with a whole
//     upload head and part of its body, or (unread) with a whole GET /api/files sent on a
//     socket with a small receive buffer that then reads nothing; holds them S seconds while a
//     normal client times a GET /api/files every MS milliseconds (default 100) from an address
//     of its own. Tells how many connections the server kept, closed at once or closed later,
//     the probe's latencies, and the server's resident memory (with --pid) before, while they
//     are held (once settled, and the highest seen), and S seconds after they are closed
//     (--after).
//
//   pelmar_bench_client storm --port P [--clients N] [--rounds R] [--gzip 1] [--etag 1]
//                             [--tag T]
//     N clients that each hold a live-update connection and fetch --path (default
//     /api/files) once at the start and again whenever "refresh" comes, as the page does.
//     Each round sends one POST /api/mkdir: odd rounds create a new folder, even rounds the
//     same one again (a refresh with nothing changed). Per round: the bytes of the replies
//     the clients read (heads included, as on the wire), their statuses, and the time from
//     the trigger until the last client has its listing. --gzip 1 asks for
//     "Accept-Encoding: gzip" (the body is counted, not decoded); --etag 1 sends
//     If-None-Match with the ETag of the client's last listing.
//
// Every mode takes --sources A: connections come from 127.0.0.1 to 127.0.0.A in turn, as from
// A devices (the server caps the connections of one address).
//
// Everything prints as key=value lines so that run.sh can pick figures out.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string mode;
  unsigned short port = 0;
  int clients = 1000;
  int rounds = 1;
  std::string trigger = "mkdir";
  pid_t pid = 0;
  double timeoutSeconds = 30;
  double holdSeconds = 0.5;
  std::string path = "/api/files";
  int concurrency = 200;
  int sources = 1;
  int dead = 0;
  int connections = 1000;
  std::string kind = "idle";
  int intervalMs = 100;
  double afterSeconds = 0;
  bool gzip = false;
  bool etag = false;
  std::string tag = "run";
};

// The source address of the `index`th connection: 127.0.0.1 to 127.0.0.<sources> in turn.
void bindSource(tcp::socket& socket, int index, const Options& o) {
  if (o.sources <= 1) return;
  const int n = index % o.sources;
  const auto address = asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{
      127, 0, static_cast<unsigned char>(n / 254), static_cast<unsigned char>(1 + n % 254)});
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(address, 0));
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: pelmar_bench_client ws-fanout --port P [--clients N] [--rounds R]"
      " [--trigger mkdir|sigterm] [--pid PID] [--timeout S] [--hold S]\n"
      "       pelmar_bench_client http-burst --port P [--path PATH] [--concurrency N]"
      " [--rounds R]\n"
      "       pelmar_bench_client hold --port P [--connections N]"
      " [--kind idle|half-head|half-body|unread] [--hold S] [--pid PID] [--interval MS]"
      " [--after S]\n"
      "       pelmar_bench_client storm --port P [--clients N] [--rounds R] [--path PATH]"
      " [--gzip 0|1] [--etag 0|1] [--tag T]\n"
      "       every mode: [--sources A]; ws-fanout: [--dead D]\n",
      stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  if (argc < 2) {
    usage();
  }
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string key = argv[i];
    if (i + 1 >= argc) {
      usage();
    }
    std::string value = argv[++i];
    if (key == "--port") {
      o.port = static_cast<unsigned short>(std::stoi(value));
    } else if (key == "--clients") {
      o.clients = std::stoi(value);
    } else if (key == "--rounds") {
      o.rounds = std::stoi(value);
    } else if (key == "--trigger") {
      o.trigger = value;
    } else if (key == "--pid") {
      o.pid = static_cast<pid_t>(std::stol(value));
    } else if (key == "--timeout") {
      o.timeoutSeconds = std::stod(value);
    } else if (key == "--hold") {
      o.holdSeconds = std::stod(value);
    } else if (key == "--path") {
      o.path = value;
    } else if (key == "--concurrency") {
      o.concurrency = std::stoi(value);
    } else if (key == "--sources") {
      o.sources = std::stoi(value);
    } else if (key == "--dead") {
      o.dead = std::stoi(value);
    } else if (key == "--connections") {
      o.connections = std::stoi(value);
    } else if (key == "--kind") {
      o.kind = value;
    } else if (key == "--interval") {
      o.intervalMs = std::stoi(value);
    } else if (key == "--after") {
      o.afterSeconds = std::stod(value);
    } else if (key == "--gzip") {
      o.gzip = value == "1";
    } else if (key == "--etag") {
      o.etag = value == "1";
    } else if (key == "--tag") {
      o.tag = value;
    } else {
      usage();
    }
  }
  if (o.port == 0 ||
      (o.mode != "ws-fanout" && o.mode != "http-burst" && o.mode != "hold" && o.mode != "storm")) {
    usage();
  }
  if (o.rounds < 0 || o.clients < 1 || o.concurrency < 1 || o.sources < 1 ||
      o.sources > 254 * 254 || o.dead < 0 || o.dead > o.clients || o.connections < 1 ||
      (o.kind != "idle" && o.kind != "half-head" && o.kind != "half-body" && o.kind != "unread") ||
      o.intervalMs < 1 || o.afterSeconds < 0) {
    usage();
  }
  if (o.trigger != "mkdir" && o.trigger != "sigterm") {
    usage();
  }
  if (o.trigger == "sigterm" && o.pid <= 0) {
    usage();
  }
  return o;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest-rank percentile of an already sorted sample.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  auto rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

void printLatencies(const std::string& prefix, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%sfirst_ms=%.3f\n%sp50_ms=%.3f\n%sp99_ms=%.3f\n%slast_ms=%.3f\n", prefix.c_str(),
              values.empty() ? 0 : values.front(), prefix.c_str(), percentile(values, 50),
              prefix.c_str(), percentile(values, 99), prefix.c_str(),
              values.empty() ? 0 : values.back());
}

// First error text per kind, so a failing run says why without flooding the output.
class ErrorTally {
 public:
  void add(const std::string& what) {
    std::lock_guard lock(_mutex);
    ++_counts[what];
  }
  void print() {
    std::lock_guard lock(_mutex);
    for (const auto& [what, count] : _counts) {
      std::printf("error=%d x %s\n", count, what.c_str());
    }
  }

 private:
  std::mutex _mutex;
  std::map<std::string, int> _counts;
};

// ---------------------------------------------------------------- ws-fanout

// One live-update connection. Every notice it receives is stamped in _times (one slot per
// round); _received is published last so that the main thread may read the stamps.
class WsClient : public std::enable_shared_from_this<WsClient> {
 public:
  WsClient(asio::io_context& io, const Options& o, std::string expected, ErrorTally& errors,
           int index)
      : dead(index < o.dead),
        _ws(asio::make_strand(io)),
        _options(o),
        _index(index),
        _expected(std::move(expected)),
        _errors(errors),
        _times(static_cast<size_t>(o.rounds)) {}

  const bool dead;                // stops reading once open
  std::atomic<int> connected{0};  // 1 once open, -1 when it failed to open
  std::atomic<int> received{0};
  std::atomic<int> unexpected{0};
  std::atomic<bool> closed{false};

  Clock::time_point time(int round) const { return _times[static_cast<size_t>(round)]; }

  void start(std::function<void()> onOpenDone) {
    _onOpenDone = std::move(onOpenDone);
    doConnect();
  }

  // For a dead connection: reads what piled up until the server's close shows, or until a
  // second passes with the connection still open. Sets `closed` when it had ended.
  void probeClosed(std::function<void()> done) {
    _probeDone = std::move(done);
    asio::post(_ws.get_executor(), [self = shared_from_this()] { self->doProbe(); });
  }

  void close() {
    asio::post(_ws.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->_ws).socket().close(ec);
    });
  }

 private:
  // Open the TCP connection to the server.
  void doConnect() {
    beast::get_lowest_layer(_ws).expires_after(std::chrono::seconds(30));
    try {
      bindSource(beast::get_lowest_layer(_ws).socket(), _index, _options);
    } catch (const std::exception& e) {
      return failOpen(std::string("bind: ") + e.what());
    }
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), _options.port);
    beast::get_lowest_layer(_ws).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) { self->onConnect(ec); });
  }
  void onConnect(beast::error_code ec) {
    if (ec) {
      return failOpen("connect: " + ec.message());
    }
    doHandshake();
  }

  // Upgrade to the live-update channel.
  void doHandshake() {
    _ws.async_handshake(
        "127.0.0.1:" + std::to_string(_options.port), "/ws",
        [self = shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
  }
  void onHandshake(beast::error_code ec) {
    if (ec) {
      return failOpen("handshake: " + ec.message());
    }
    beast::get_lowest_layer(_ws).expires_never();
    connected.store(1);
    _onOpenDone();
    if (!dead) doRead();
  }

  void doProbe() {
    auto& stream = beast::get_lowest_layer(_ws);
    stream.expires_after(std::chrono::seconds(1));
    stream.async_read_some(asio::buffer(_probe),
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (!ec) return self->doProbe();
                             if (ec != beast::error::timeout) self->closed.store(true);
                             self->_probeDone();
                           });
  }

  // Wait for the next notice from the server.
  void doRead() {
    _ws.async_read(_buffer,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }
  void onRead(beast::error_code ec) {
    auto now = Clock::now();
    if (ec) {
      closed.store(true);
      return;
    }
    std::string text = beast::buffers_to_string(_buffer.data());
    _buffer.consume(_buffer.size());
    int n = received.load(std::memory_order_relaxed);
    if (text == _expected && n < _options.rounds) {
      _times[static_cast<size_t>(n)] = now;
      received.store(n + 1, std::memory_order_release);
    } else {
      unexpected.fetch_add(1);
    }
    doRead();
  }

  void failOpen(const std::string& what) {
    _errors.add(what);
    connected.store(-1);
    _onOpenDone();
  }

  websocket::stream<beast::tcp_stream> _ws;
  const Options& _options;
  int _index;
  std::array<char, 4096> _probe{};
  std::function<void()> _probeDone;
  std::string _expected;
  ErrorTally& _errors;
  beast::flat_buffer _buffer;
  std::vector<Clock::time_point> _times;
  std::function<void()> _onOpenDone;
};

// POST /api/mkdir on a connection of its own; returns the status, or nothing on failure.
std::optional<int> postMkdir(unsigned short port, const std::string& folder, std::string& error) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{http::verb::post, "/api/mkdir", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/json");
    req.body() = "{\"path\":\"" + folder + "\"}";
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return static_cast<int>(res.result_int());
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

int runWsFanout(const Options& o) {
  const std::string expected = o.trigger == "mkdir" ? "refresh" : "server_stopped";
  const int rounds = o.trigger == "sigterm" ? std::min(1, o.rounds) : o.rounds;
  Options opts = o;
  opts.rounds = rounds;

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });

  ErrorTally errors;
  std::vector<std::shared_ptr<WsClient>> clients;
  clients.reserve(static_cast<size_t>(o.clients));
  for (int i = 0; i < o.clients; ++i) {
    clients.push_back(std::make_shared<WsClient>(io, opts, expected, errors, i));
  }

  // Open the connections with a bounded number of handshakes in flight: a burst of a
  // thousand SYNs at once measures the kernel's accept queue, not the server.
  constexpr int kInFlight = 64;
  std::atomic<int> next{0};
  std::atomic<int> settled{0};
  std::function<void()> launchNext;
  launchNext = [&] {
    int i = next.fetch_add(1);
    if (i < o.clients) {
      clients[static_cast<size_t>(i)]->start([&] {
        settled.fetch_add(1);
        launchNext();
      });
    }
  };
  auto openStart = Clock::now();
  for (int i = 0; i < std::min(kInFlight, o.clients); ++i) {
    asio::post(io, launchNext);
  }
  auto deadline = openStart + std::chrono::duration<double>(o.timeoutSeconds);
  while (settled.load() < o.clients && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto openEnd = Clock::now();
  int open = 0;
  for (auto& c : clients) {
    open += c->connected.load() == 1 ? 1 : 0;
  }
  std::printf("clients=%d\nopened=%d\nopen_failed=%d\nopen_all_ms=%.3f\n", o.clients, open,
              o.clients - open, ms(openEnd - openStart));

  // The server registers a connection after its 101 leaves: give the last ones a moment.
  std::this_thread::sleep_for(std::chrono::duration<double>(o.holdSeconds));

  std::vector<double> lastPerRound;
  int totalMissing = 0;
  for (int r = 0; r < rounds; ++r) {
    std::string prefix = "round" + std::to_string(r + 1) + "_";
    auto t0 = Clock::now();
    if (o.trigger == "mkdir") {
      std::string error;
      auto status = postMkdir(o.port, "bench-ws-" + std::to_string(r + 1), error);
      std::printf("%strigger_reply_ms=%.3f\n%strigger_status=%d\n", prefix.c_str(),
                  ms(Clock::now() - t0), prefix.c_str(), status.value_or(0));
      if (!status) {
        std::printf("%strigger_error=%s\n", prefix.c_str(), error.c_str());
      }
    } else {
      ::kill(o.pid, SIGTERM);
    }
    auto waitUntil = Clock::now() + std::chrono::duration<double>(o.timeoutSeconds);
    auto allIn = [&] {
      for (auto& c : clients) {
        if (c->connected.load() == 1 && !c->dead &&
            c->received.load(std::memory_order_acquire) <= r) {
          return false;
        }
      }
      return true;
    };
    while (!allIn() && Clock::now() < waitUntil) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> latencies;
    int missing = 0;
    for (auto& c : clients) {
      if (c->connected.load() != 1 || c->dead) {
        continue;
      }
      if (c->received.load(std::memory_order_acquire) > r) {
        latencies.push_back(ms(c->time(r) - t0));
      } else {
        ++missing;
      }
    }
    totalMissing += missing;
    std::printf("%sreceived=%zu\n%smissing=%d\n", prefix.c_str(), latencies.size(), prefix.c_str(),
                missing);
    printLatencies(prefix, latencies);
    if (!latencies.empty()) {
      lastPerRound.push_back(*std::max_element(latencies.begin(), latencies.end()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  int unexpected = 0;
  for (auto& c : clients) {
    unexpected += c->unexpected.load();
  }
  std::sort(lastPerRound.begin(), lastPerRound.end());
  std::printf("expected=%s\nrounds=%d\nmissing_total=%d\nunexpected_messages=%d\n",
              expected.c_str(), rounds, totalMissing, unexpected);
  std::printf("all_received_median_ms=%.3f\n", percentile(lastPerRound, 50));
  if (o.dead > 0) {
    std::atomic<int> probed{0};
    int deadOpen = 0;
    for (auto& c : clients) {
      if (c->dead && c->connected.load() == 1) {
        ++deadOpen;
        c->probeClosed([&probed] { probed.fetch_add(1); });
      }
    }
    while (probed.load() < deadOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int deadClosed = 0;
    int liveClosed = 0;
    for (auto& c : clients) {
      if (c->connected.load() != 1) continue;
      (c->dead ? deadClosed : liveClosed) += c->closed.load() ? 1 : 0;
    }
    std::printf("dead=%d\ndead_closed_by_server=%d\nlive_closed=%d\n", deadOpen, deadClosed,
                liveClosed);
  }
  errors.print();

  for (auto& c : clients) {
    c->close();
  }
  guard.reset();
  io.stop();
  runner.join();
  return open == o.clients && totalMissing == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- http-burst

struct BurstResult {
  int status = 0;
  size_t bodyBytes = 0;
  double latencyMs = 0;
  bool done = false;
};

// One GET on a connection of its own.
class HttpGet : public std::enable_shared_from_this<HttpGet> {
 public:
  HttpGet(asio::io_context& io, const Options& o, BurstResult& result, ErrorTally& errors,
          Clock::time_point t0, int index)
      : _stream(io), _options(o), _result(result), _errors(errors), _t0(t0), _index(index) {
    _parser.body_limit(boost::none);
    _request = {http::verb::get, o.path, 11};
    _request.set(http::field::host, "127.0.0.1:" + std::to_string(o.port));
    _request.set(http::field::connection, "close");
  }

  // Open the TCP connection.
  void start() {
    _stream.expires_after(std::chrono::seconds(60));
    try {
      bindSource(_stream.socket(), _index, _options);
    } catch (const std::exception& e) {
      return fail(std::string("bind: ") + e.what());
    }
    _stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), _options.port),
                          [self = shared_from_this()](beast::error_code ec) {
                            if (ec) {
                              return self->fail("connect: " + ec.message());
                            }
                            self->doWrite();
                          });
  }

 private:
  // Send the request.
  void doWrite() {
    http::async_write(_stream, _request, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        return self->fail("write: " + ec.message());
      }
      self->doRead();
    });
  }
  // Read the whole reply, counting its body as it streams in.
  void doRead() {
    http::async_read(_stream, _buffer, _parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) {
                         return self->fail("read: " + ec.message());
                       }
                       self->_result.status = static_cast<int>(self->_parser.get().result_int());
                       self->_result.bodyBytes = self->_parser.get().body().size();
                       self->_result.latencyMs = ms(Clock::now() - self->_t0);
                       self->_result.done = true;
                       beast::error_code ignored;
                       self->_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                     });
  }
  void fail(const std::string& what) {
    _errors.add(what);
    _result.latencyMs = ms(Clock::now() - _t0);
    _result.done = true;
  }

  beast::tcp_stream _stream;
  const Options& _options;
  BurstResult& _result;
  ErrorTally& _errors;
  Clock::time_point _t0;
  int _index;
  http::request<http::empty_body> _request;
  beast::flat_buffer _buffer;
  http::response_parser<http::string_body> _parser;
};

int runHttpBurst(const Options& o) {
  int allOk = 1;
  std::vector<double> walls;
  for (int r = 0; r < o.rounds; ++r) {
    asio::io_context io;
    ErrorTally errors;
    std::vector<BurstResult> results(static_cast<size_t>(o.concurrency));
    auto t0 = Clock::now();
    int index = 0;
    for (auto& res : results) {
      std::make_shared<HttpGet>(io, o, res, errors, t0, index++)->start();
    }
    io.run();
    double wall = ms(Clock::now() - t0);
    walls.push_back(wall);

    int ok = 0;
    std::set<size_t> sizes;
    std::vector<double> latencies;
    for (auto& res : results) {
      if (res.status == 200) {
        ++ok;
        sizes.insert(res.bodyBytes);
      }
      latencies.push_back(res.latencyMs);
    }
    std::string prefix = "round" + std::to_string(r + 1) + "_";
    std::printf(
        "%sok=%d\n%sfailed=%d\n%sdistinct_body_sizes=%zu\n%sbody_bytes=%zu\n%swall_ms=%.3f\n",
        prefix.c_str(), ok, prefix.c_str(), o.concurrency - ok, prefix.c_str(), sizes.size(),
        prefix.c_str(), sizes.empty() ? 0 : *sizes.begin(), prefix.c_str(), wall);
    printLatencies(prefix, latencies);
    errors.print();
    if (ok != o.concurrency || sizes.size() != 1) {
      allOk = 0;
    }
  }
  std::sort(walls.begin(), walls.end());
  std::printf("concurrency=%d\nrounds=%d\nall_ok=%d\nwall_median_ms=%.3f\n", o.concurrency,
              o.rounds, allOk, percentile(walls, 50));
  return allOk ? 0 : 1;
}

// ---------------------------------------------------------------- hold

// Resident memory of a process, in KiB (0 when it cannot be read).
long residentKib(pid_t pid) {
  if (pid <= 0) return 0;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// One connection that sends part of a request and then nothing, and notices when the server
// ends it.
class Holder : public std::enable_shared_from_this<Holder> {
 public:
  Holder(asio::io_context& io, const Options& o, int index)
      : _socket(asio::make_strand(io)), _options(o), _index(index) {}

  std::atomic<int> state{0};  // 0 connecting, 1 open, 2 closed by the server, -1 failed
  Clock::time_point openedAt;
  Clock::time_point closedAt;
  // An unread connection's descriptor once its request is sent, for the main thread's poll.
  std::atomic<int> sentFd{-1};

  void start(std::function<void()> onOpenDone) {
    _onOpenDone = std::move(onOpenDone);
    try {
      bindSource(_socket, _index, _options);
      if (_options.kind == "unread") {
        if (!_socket.is_open()) _socket.open(tcp::v4());
        // The smallest window the kernel allows, so the server's reply stays on its side.
        _socket.set_option(asio::socket_base::receive_buffer_size(4096));
      }
    } catch (const std::exception&) {
      return failOpen();
    }
    _socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), _options.port),
                          [self = shared_from_this()](beast::error_code ec) {
                            if (ec) return self->failOpen();
                            self->onConnect();
                          });
  }

  void close() {
    asio::post(_socket.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->_socket.close(ec);
    });
  }

 private:
  void onConnect() {
    openedAt = Clock::now();
    state.store(1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(_options.port) + "\r\n";
    if (_options.kind == "half-head") {
      _sent = "GET /api/files HTTP/1.1\r\n" + host + "X-Waiting: ";
    } else if (_options.kind == "half-body") {
      _sent = "POST /api/upload HTTP/1.1\r\n" + host +
              "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n"
              "--b\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\nheld-" +
              std::to_string(_index) +
              ".bin\r\n--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
              std::string(1000, 'x');
    } else if (_options.kind == "unread") {
      _sent = "GET /api/files HTTP/1.1\r\n" + host + "\r\n";
    }
    _onOpenDone();
    if (_sent.empty()) return doRead();
    asio::async_write(_socket, asio::buffer(_sent),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (self->_options.kind != "unread") return self->doRead();
                        if (ec) {
                          self->closedAt = Clock::now();
                          self->state.store(2);
                          return;
                        }
                        self->sentFd.store(self->_socket.native_handle());
                      });
  }
  // Whatever comes back is dropped; the end of the connection is what counts.
  void doRead() {
    _socket.async_read_some(asio::buffer(_block),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) return self->doRead();
                              if (ec == asio::error::operation_aborted) return;
                              self->closedAt = Clock::now();
                              self->state.store(2);
                            });
  }
  void failOpen() {
    state.store(-1);
    _onOpenDone();
  }

  tcp::socket _socket;
  const Options& _options;
  int _index;
  std::string _sent;
  std::array<char, 512> _block{};
  std::function<void()> _onOpenDone;
};

// Marks the unread connections that the server has ended: a FIN or a reset shows in poll()
// without reading what waits in the receive buffer.
void markEndedUnread(const std::vector<std::shared_ptr<Holder>>& holders) {
  std::vector<pollfd> fds;
  std::vector<Holder*> owners;
  for (const auto& h : holders) {
    const int fd = h->sentFd.load();
    if (fd >= 0 && h->state.load() == 1) {
      fds.push_back(pollfd{fd, POLLRDHUP, 0});
      owners.push_back(h.get());
    }
  }
  if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
  const auto now = Clock::now();
  for (size_t i = 0; i < fds.size(); ++i) {
    if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      owners[i]->closedAt = now;
      owners[i]->state.store(2);
    }
  }
}

// GET /api/files on a fresh connection from an address that holds nothing else; the time
// in milliseconds, or nothing when it failed or took more than 10 s.
std::optional<double> probeListing(unsigned short port) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.254"), 0));
    stream.expires_after(std::chrono::seconds(10));
    const auto t0 = Clock::now();
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::get, "/api/files", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    http::write(stream, req);
    beast::flat_buffer buffer;
    // A whole-tree listing is well past the parser's default limit of 8 MB.
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(stream, buffer, parser);
    if (parser.get().result_int() != 200) return std::nullopt;
    return ms(Clock::now() - t0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int runHold(const Options& o) {
  const long baseKib = residentKib(o.pid);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });

  std::vector<std::shared_ptr<Holder>> holders;
  holders.reserve(static_cast<size_t>(o.connections));
  for (int i = 0; i < o.connections; ++i) holders.push_back(std::make_shared<Holder>(io, o, i));

  // A bounded number of connects in flight, as in ws-fanout.
  constexpr int kInFlight = 256;
  std::atomic<int> next{0};
  std::atomic<int> settled{0};
  std::function<void()> launchNext;
  launchNext = [&] {
    int i = next.fetch_add(1);
    if (i < o.connections) {
      holders[static_cast<size_t>(i)]->start([&] {
        settled.fetch_add(1);
        asio::post(io, launchNext);
      });
    }
  };
  const auto openStart = Clock::now();
  for (int i = 0; i < std::min(kInFlight, o.connections); ++i) asio::post(io, launchNext);

  // The probe runs from the start, through the flood of connections and while they are held.
  std::vector<double> probes;
  int probeFailed = 0;
  long heldKib = 0;
  std::atomic<long> maxKib{baseKib};
  bool measured = false;
  const auto holdEnd = openStart + std::chrono::duration<double>(o.holdSeconds);
  // Apart from the probe, whose listing may take long while the server is loaded.
  std::thread sampler([&] {
    while (Clock::now() < holdEnd) {
      markEndedUnread(holders);
      maxKib.store(std::max(maxKib.load(), residentKib(o.pid)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  while (Clock::now() < holdEnd) {
    const auto t = Clock::now();
    if (auto took = probeListing(o.port)) {
      probes.push_back(*took);
    } else {
      ++probeFailed;
    }

    // Memory once every connection is settled and the server has had a second with them.
    if (!measured && settled.load() == o.connections &&
        Clock::now() - openStart > std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      heldKib = residentKib(o.pid);
      measured = true;
    }
    std::this_thread::sleep_until(t + std::chrono::milliseconds(o.intervalMs));
  }
  sampler.join();
  markEndedUnread(holders);
  int opened = 0;
  int failed = 0;
  int closedAtOnce = 0;
  int closedLater = 0;
  int held = 0;
  std::vector<double> lifetimes;
  for (auto& h : holders) {
    switch (h->state.load()) {
      case 1:
        ++opened;
        ++held;
        break;
      case 2: {
        ++opened;
        const double lived = ms(h->closedAt - h->openedAt);
        (lived < 1000 ? closedAtOnce : closedLater) += 1;
        if (lived >= 1000) lifetimes.push_back(lived);
        break;
      }
      default:
        ++failed;
    }
  }
  std::printf("connections=%d\nkind=%s\nsources=%d\nopened=%d\nconnect_failed=%d\n", o.connections,
              o.kind.c_str(), o.sources, opened, failed);
  std::printf("closed_at_once=%d\nclosed_later=%d\nheld_to_end=%d\n", closedAtOnce, closedLater,
              held);
  std::sort(lifetimes.begin(), lifetimes.end());
  std::printf("closed_later_median_s=%.1f\n", percentile(lifetimes, 50) / 1000);
  std::printf("probes=%zu\nprobe_failed=%d\n", probes.size() + static_cast<size_t>(probeFailed),
              probeFailed);
  printLatencies("probe_", probes);
  if (o.pid > 0) {
    std::printf("server_rss_base_kib=%ld\nserver_rss_held_kib=%ld\nserver_rss_max_kib=%ld\n",
                baseKib, heldKib, maxKib.load());
  }
  for (auto& h : holders) h->close();
  guard.reset();
  runner.join();
  if (o.pid > 0 && o.afterSeconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.afterSeconds));
    std::printf("server_rss_after_kib=%ld\n", residentKib(o.pid));
  }
  return probeFailed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- storm

// One client as the page is one: a live-update connection, and a fetch of the listing at the
// start and after each "refresh" it receives, each on a fresh connection.
class StormClient : public std::enable_shared_from_this<StormClient> {
 public:
  StormClient(asio::io_context& io, const Options& o, ErrorTally& errors, int index)
      : _strand(asio::make_strand(io)),
        _ws(_strand),
        _http(_strand),
        _options(o),
        _errors(errors),
        _index(index) {}

  std::atomic<int> ready{0};        // 1 once open with its first listing, -1 when it failed
  std::atomic<int> fetchedFor{0};   // the refresh count that its last finished fetch answers
  std::atomic<long long> bytes{0};  // reply bytes read, heads included
  std::atomic<int> ok200{0};
  std::atomic<int> notModified{0};
  std::atomic<int> failed{0};
  Clock::time_point lastDone;  // written before fetchedFor is published

  void start() {
    asio::post(_strand, [self = shared_from_this()] { self->doConnect(); });
  }

  void close() {
    asio::post(_strand, [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->_ws).socket().close(ec);
      self->_http.socket().close(ec);
    });
  }

 private:
  // Open the live-update connection.
  void doConnect() {
    auto& layer = beast::get_lowest_layer(_ws);
    layer.expires_after(std::chrono::seconds(30));
    try {
      bindSource(layer.socket(), _index, _options);
    } catch (const std::exception& e) {
      return failOpen(std::string("bind: ") + e.what());
    }
    layer.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), _options.port),
                        [self = shared_from_this()](beast::error_code ec) {
                          if (ec) return self->failOpen("connect: " + ec.message());
                          self->doHandshake();
                        });
  }
  void doHandshake() {
    _ws.async_handshake("127.0.0.1:" + std::to_string(_options.port), "/ws",
                        [self = shared_from_this()](beast::error_code ec) {
                          if (ec) return self->failOpen("handshake: " + ec.message());
                          beast::get_lowest_layer(self->_ws).expires_never();
                          self->doWsRead();
                          self->doFetch();
                        });
  }

  // Wait for the next notice; a "refresh" during a fetch is answered once that one ends.
  void doWsRead() {
    _ws.async_read(_notice, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      const bool refresh = beast::buffers_to_string(self->_notice.data()) == "refresh";
      self->_notice.consume(self->_notice.size());
      if (refresh) {
        ++self->_refreshes;
        if (!self->_fetching) self->doFetch();
      }
      self->doWsRead();
    });
  }

  // GET the listing on a connection of its own, as a page's reload would.
  void doFetch() {
    _fetching = true;
    _fetchFor = _refreshes;
    _parser.emplace();
    _parser->body_limit(boost::none);
    _buffer.consume(_buffer.size());
    beast::error_code ignored;
    _http.socket().close(ignored);
    _http.expires_after(std::chrono::seconds(30));
    try {
      bindSource(_http.socket(), _index, _options);
    } catch (const std::exception& e) {
      return onFetched(std::string("bind: ") + e.what());
    }
    _request = {http::verb::get, _options.path, 11};
    _request.set(http::field::host, "127.0.0.1:" + std::to_string(_options.port));
    _request.set(http::field::connection, "close");
    if (_options.gzip) _request.set(http::field::accept_encoding, "gzip");
    if (_options.etag && !_etag.empty()) _request.set(http::field::if_none_match, _etag);
    _http.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), _options.port),
                        [self = shared_from_this()](beast::error_code ec) {
                          if (ec) return self->onFetched("connect: " + ec.message());
                          self->doWrite();
                        });
  }
  void doWrite() {
    http::async_write(_http, _request, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->onFetched("write: " + ec.message());
      self->doReadReply();
    });
  }
  void doReadReply() {
    http::async_read(_http, _buffer, *_parser,
                     [self = shared_from_this()](beast::error_code ec, size_t n) {
                       self->bytes.fetch_add(static_cast<long long>(n));
                       if (ec) return self->onFetched("read: " + ec.message());
                       auto& res = self->_parser->get();
                       if (res.result() == http::status::ok) {
                         ++self->ok200;
                         self->_etag = std::string(res[http::field::etag]);
                       } else if (res.result() == http::status::not_modified) {
                         ++self->notModified;
                       } else {
                         return self->onFetched("status " + std::to_string(res.result_int()));
                       }
                       self->onFetched({});
                     });
  }
  void onFetched(const std::string& error) {
    if (!error.empty()) {
      _errors.add(error);
      ++failed;
    }
    beast::error_code ignored;
    _http.socket().shutdown(tcp::socket::shutdown_both, ignored);
    _http.socket().close(ignored);
    _fetching = false;
    lastDone = Clock::now();
    fetchedFor.store(_fetchFor, std::memory_order_release);
    if (ready.load() == 0) ready.store(error.empty() ? 1 : -1);
    if (_refreshes != _fetchFor) doFetch();
  }

  void failOpen(const std::string& what) {
    _errors.add(what);
    ready.store(-1);
  }

  asio::strand<asio::io_context::executor_type> _strand;
  websocket::stream<beast::tcp_stream> _ws;
  beast::tcp_stream _http;
  const Options& _options;
  ErrorTally& _errors;
  int _index;
  beast::flat_buffer _notice;
  beast::flat_buffer _buffer;
  http::request<http::empty_body> _request;
  std::optional<http::response_parser<http::string_body>> _parser;
  std::string _etag;
  int _refreshes = 0;
  int _fetchFor = 0;
  bool _fetching = false;
};

int runStorm(const Options& o) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  ErrorTally errors;
  std::vector<std::shared_ptr<StormClient>> clients;
  for (int i = 0; i < o.clients; ++i) {
    clients.push_back(std::make_shared<StormClient>(io, o, errors, i));
    clients.back()->start();
  }
  const auto sum = [&](auto field) {
    long long total = 0;
    for (auto& c : clients) total += ((*c).*field).load();
    return total;
  };
  const auto waitFor = [&](auto done) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeoutSeconds);
    while (!done() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  waitFor([&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](auto& c) { return c->ready.load() != 0; });
  });
  const auto open =
      std::count_if(clients.begin(), clients.end(), [](auto& c) { return c->ready.load() == 1; });
  std::printf("clients=%d\nopened=%td\nfirst_listing_bytes=%lld\n", o.clients, open,
              sum(&StormClient::bytes) / std::max<long long>(open, 1));
  // The server registers a live-update connection once its 101 is out.
  std::this_thread::sleep_for(std::chrono::duration<double>(o.holdSeconds));

  int missingTotal = 0;
  for (int r = 1; r <= o.rounds; ++r) {
    const std::string prefix = "round" + std::to_string(r) + "_";
    const long long bytes0 = sum(&StormClient::bytes);
    const long long ok0 = sum(&StormClient::ok200);
    const long long nm0 = sum(&StormClient::notModified);
    const long long failed0 = sum(&StormClient::failed);
    const auto t0 = Clock::now();
    std::string error;
    const auto status =
        postMkdir(o.port, "bench-storm-" + o.tag + "-" + std::to_string((r + 1) / 2), error);
    const auto answered = [&](auto& c) {
      return c->ready.load() != 1 || c->fetchedFor.load(std::memory_order_acquire) >= r;
    };
    waitFor([&] { return std::all_of(clients.begin(), clients.end(), answered); });
    double lastMs = 0;
    int missing = 0;
    for (auto& c : clients) {
      if (c->ready.load() != 1) continue;
      if (c->fetchedFor.load(std::memory_order_acquire) >= r) {
        lastMs = std::max(lastMs, ms(c->lastDone - t0));
      } else {
        ++missing;
      }
    }
    missingTotal += missing;
    std::printf(
        "%schange=%d\n%strigger_status=%d\n%sbytes=%lld\n%sstatus_200=%lld\n"
        "%sstatus_304=%lld\n%sfailed=%lld\n%smissing=%d\n%slast_ms=%.3f\n",
        prefix.c_str(), r % 2, prefix.c_str(), status.value_or(0), prefix.c_str(),
        sum(&StormClient::bytes) - bytes0, prefix.c_str(), sum(&StormClient::ok200) - ok0,
        prefix.c_str(), sum(&StormClient::notModified) - nm0, prefix.c_str(),
        sum(&StormClient::failed) - failed0, prefix.c_str(), missing, prefix.c_str(), lastMs);
    if (!status) std::printf("%strigger_error=%s\n", prefix.c_str(), error.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  errors.print();
  for (auto& c : clients) c->close();
  guard.reset();
  runner.join();
  return open == o.clients && missingTotal == 0 ? 0 : 1;
}

// Each connection takes a descriptor here too.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raiseDescriptorLimit();
  try {
    if (o.mode == "hold") return runHold(o);
    if (o.mode == "storm") return runStorm(o);
    return o.mode == "ws-fanout" ? runWsFanout(o) : runHttpBurst(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelmar_bench_client: %s\n", e.what());
    return 1;
  }
}
