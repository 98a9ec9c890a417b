#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A loopback web-socket client of the live-update channel. It reads on its own thread and
// keeps what arrives, with the time it arrived, for the test to take.
namespace pelmar::testing {

class WsClient {
 public:
  using Clock = std::chrono::steady_clock;
  struct Message {
    std::string text;
    Clock::time_point arrived;
  };

  // Connects and completes the handshake; throws when the server refuses it.
  explicit WsClient(int port, std::string target = "/ws");
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The next message, or nothing when none arrives within `limit`.
  std::optional<Message> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True when no message arrives within `quiet`.
  bool silentFor(std::chrono::milliseconds quiet);
  // When the connection ended, or nothing if it is still open after `limit`.
  std::optional<Clock::time_point> waitEnded(
      std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The code of the server's close frame once the connection ended with one; nothing when it
  // was cut without one.
  std::optional<int> closeCode();

  void send(std::string text);
  void close();  // a proper close handshake
  void abort();  // drops the TCP connection without a word

 private:
  struct State;
  std::shared_ptr<State> _state;
  std::thread _thread;
};

}  // namespace pelmar::testing
