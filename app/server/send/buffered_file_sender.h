#pragma once

#include "server/send/file_sender.h"

#include <cstdint>
#include <vector>

namespace pelmar::web {

// A download through one buffer of kBlock bytes: read a block, write it, read the next.
class BufferedFileSender : public FileSender {
 public:
  BufferedFileSender(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
                     boost::beast::http::response<boost::beast::http::empty_body> head,
                     boost::beast::file file, TransmitsUnderWay& transmits);

 protected:
  void start() override;
  // What follows the head and each block; a sender that has a faster way overrides it.
  virtual void next() { sendBlock(); }
  // The next block from the file's current position, or the end of the body.
  void sendBlock();

  std::uint64_t _left = 0;  // of a body with a content-length

 private:
  void onHead(boost::beast::error_code ec);
  void onBlockSent(boost::beast::error_code ec);

  std::vector<char> _block;
};

}  // namespace pelmar::web
