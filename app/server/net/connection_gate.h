#pragma once

#include "server/net/connection_limits.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

namespace pelmar::web {

// Counts the open connections, in all and per client address, and turns away those over a
// cap, so that one device cannot take every descriptor of the process. Safe from any server
// thread. A refusal is logged on standard error at most once a minute per address.
class ConnectionGate {
 public:
  enum class Kind { http, liveUpdate };

  // A place held by one open connection; it is given back when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    explicit operator bool() const { return _gate != nullptr; }
    const boost::asio::ip::address& address() const { return _address; }
    // Taken from the places kept for live-update clients: good for an upgrade request only.
    bool spare() const { return _spare; }

   private:
    friend class ConnectionGate;
    Ticket(ConnectionGate* gate, const boost::asio::ip::address& address, Kind kind)
        : _gate(gate), _address(address), _kind(kind) {}
    void release();

    ConnectionGate* _gate = nullptr;
    boost::asio::ip::address _address;
    Kind _kind = Kind::http;
    bool _spare = false;
  };

  // `descriptorLimit` is the process's limit of open files (0 when there is none to read);
  // the cap in all stays below it unless `limits` gives one.
  ConnectionGate(const ConnectionLimits& limits, std::size_t descriptorLimit);

  // A place for a new HTTP connection from `address`, or an empty ticket when a cap is reached.
  // Once HTTP connections have their share, a new one gets a spare place, which only an
  // upgrade to the live-update channel may keep.
  Ticket admit(const boost::asio::ip::address& address);
  // Moves an HTTP connection over to the live-update channel; false, and the ticket unchanged,
  // when the live-update caps are reached.
  bool upgrade(Ticket& ticket);

  std::size_t total() const { return _total; }
  std::size_t httpTotal() const { return _httpTotal; }

 private:
  struct Counts {
    std::size_t http = 0;
    std::size_t liveUpdate = 0;
  };
  void release(const boost::asio::ip::address& address, Kind kind);
  void logRefusal(const boost::asio::ip::address& address, const char* why, std::size_t cap);

  std::size_t _httpPerAddress;
  std::size_t _liveUpdatePerAddress;
  std::size_t _total;      // every connection
  std::size_t _httpTotal;  // HTTP connections: the rest is kept for live-update clients
  std::mutex _mutex;
  std::map<boost::asio::ip::address, Counts> _byAddress;
  Counts _all;
  std::map<boost::asio::ip::address, std::chrono::steady_clock::time_point> _lastLogged;
};

}  // namespace pelmar::web
