// Load generator for the whole-process benchmarks of the share server.
//
//   pelmar_bench_client ws-fanout --port P [--clients N] [--rounds R]
//                                 [--trigger mkdir|sigterm] [--pid PID] [--timeout S] [--hold S]
//     Opens N live-update connections to /ws, keeps them open S seconds (default 0.5), then
//     per round sends one trigger and waits until every connection has received the notice
//     it causes: "refresh" after a POST /api/mkdir, "server_stopped" after SIGTERM to the
//     server process. With --rounds 0 it only holds the connections open.
//
//   pelmar_bench_client http-burst --port P [--path /api/files] [--concurrency N] [--rounds R]
//     Starts N GET requests at the same instant, each on its own connection, and waits for
//     all of them.
//
// Everything prints as key=value lines so that run.sh can pick figures out.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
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

#include <signal.h>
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
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: pelmar_bench_client ws-fanout --port P [--clients N] [--rounds R]"
      " [--trigger mkdir|sigterm] [--pid PID] [--timeout S] [--hold S]\n"
      "       pelmar_bench_client http-burst --port P [--path PATH] [--concurrency N]"
      " [--rounds R]\n",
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
    } else {
      usage();
    }
  }
  if (o.port == 0 || (o.mode != "ws-fanout" && o.mode != "http-burst")) {
    usage();
  }
  if (o.rounds < 0 || o.clients < 1 || o.concurrency < 1) {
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
  WsClient(asio::io_context& io, const Options& o, std::string expected, ErrorTally& errors)
      : _ws(asio::make_strand(io)),
        _options(o),
        _expected(std::move(expected)),
        _errors(errors),
        _times(static_cast<size_t>(o.rounds)) {}

  std::atomic<int> connected{0};  // 1 once open, -1 when it failed to open
  std::atomic<int> received{0};
  std::atomic<int> unexpected{0};
  std::atomic<bool> closed{false};

  Clock::time_point time(int round) const { return _times[static_cast<size_t>(round)]; }

  void start(std::function<void()> onOpenDone) {
    _onOpenDone = std::move(onOpenDone);
    doConnect();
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
    doRead();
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
    clients.push_back(std::make_shared<WsClient>(io, opts, expected, errors));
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
        if (c->connected.load() == 1 && c->received.load(std::memory_order_acquire) <= r) {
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
      if (c->connected.load() != 1) {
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
          Clock::time_point t0)
      : _stream(io), _options(o), _result(result), _errors(errors), _t0(t0) {
    _parser.body_limit(boost::none);
    _request = {http::verb::get, o.path, 11};
    _request.set(http::field::host, "127.0.0.1:" + std::to_string(o.port));
    _request.set(http::field::connection, "close");
  }

  // Open the TCP connection.
  void start() {
    _stream.expires_after(std::chrono::seconds(60));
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
    for (auto& res : results) {
      std::make_shared<HttpGet>(io, o, res, errors, t0)->start();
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

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return o.mode == "ws-fanout" ? runWsFanout(o) : runHttpBurst(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelmar_bench_client: %s\n", e.what());
    return 1;
  }
}
