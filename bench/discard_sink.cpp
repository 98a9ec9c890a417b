// The upload ceiling: an HTTP server that reads every request body and drops it, then answers
// {"status":"ok"}. The same curl command posting here and to the share server shows how much
// of the client's speed the share server keeps.
//
//   pelmar_bench_sink [--port N]
// Prints "http://127.0.0.1:PORT" as its first line; SIGTERM or SIGINT ends it.

#include <boost/asio.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Large reads keep the sink's own cost negligible next to the client's.
constexpr size_t kBufferSize = 1 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Value of a header in a raw header block, matched without regard to case.
std::string headerValue(const std::string& head, const std::string& name) {
  std::string lowered = lower(head);
  std::string key = "\r\n" + lower(name) + ":";
  auto at = lowered.find(key);
  if (at == std::string::npos) {
    return {};
  }
  auto start = at + key.size();
  auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  auto first = value.find_first_not_of(" \t");
  auto last = value.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

void reply(tcp::socket& socket, std::string_view status, std::string_view body) {
  std::string out =
      "HTTP/1.1 " + std::string(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + std::string(body);
  asio::write(socket, asio::buffer(out));
}

// Serves one connection, request after request, until the client closes it.
void serve(tcp::socket socket) {
  std::vector<char> buffer(kBufferSize);
  std::string pending;
  try {
    for (;;) {
      size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        boost::system::error_code ec;
        size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec) {
          return;
        }
        pending.append(buffer.data(), n);
      }
      std::string head = pending.substr(0, headEnd + 2);
      pending.erase(0, headEnd + 4);

      if (lower(headerValue(head, "Expect")) == "100-continue") {
        asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")));
      }
      if (!headerValue(head, "Transfer-Encoding").empty()) {
        reply(socket, "411 Length Required", "{\"status\":\"length required\"}");
        return;
      }
      std::string length = headerValue(head, "Content-Length");
      unsigned long long remaining = length.empty() ? 0 : std::stoull(length);

      unsigned long long fromPending = std::min<unsigned long long>(remaining, pending.size());
      pending.erase(0, fromPending);
      remaining -= fromPending;
      while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<unsigned long long>(remaining, buffer.size()));
        remaining -= socket.read_some(asio::buffer(buffer.data(), want));
      }
      reply(socket, "200 OK", "{\"status\":\"ok\"}");
    }
  } catch (const std::exception&) {
    // A client that goes away mid-body is not the sink's concern.
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  if (argc == 3 && std::string_view(argv[1]) == "--port") {
    port = static_cast<unsigned short>(std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fputs("usage: pelmar_bench_sink [--port N]\n", stderr);
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  std::printf("http://127.0.0.1:%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { std::_Exit(0); });
  std::thread waiter([&io] { io.run(); });
  waiter.detach();

  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      continue;
    }
    std::thread(serve, std::move(socket)).detach();
  }
}
