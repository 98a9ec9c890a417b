#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace pelmar::web {

// A reply body that many replies read from one buffer that they keep alive together, instead
// of each holding a copy (a listing that hundreds of clients fetch at once).
struct SharedBody {
  struct value_type {
    std::shared_ptr<const void> owner;  // keeps `data` alive
    std::string_view data;
  };

  static std::uint64_t size(const value_type& body) { return body.data.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>& /*header*/, const value_type& body)
        : _body(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (_done || _body.data.empty()) return boost::none;
      _done = true;
      return {{boost::asio::const_buffer(_body.data.data(), _body.data.size()), false}};
    }

   private:
    const value_type& _body;
    bool _done = false;
  };
};

using SharedReply = boost::beast::http::response<SharedBody>;

}  // namespace pelmar::web
