// Downloads through the buffer only: systems without a faster way, and the build that tests it.
#include "server/send/buffered_file_sender.h"

namespace pelmar::web {

std::shared_ptr<FileSender> FileSender::make(
    boost::beast::tcp_stream& stream, std::shared_ptr<void> owner,
    boost::beast::http::response<boost::beast::http::empty_body> head, boost::beast::file file,
    TransmitsUnderWay& transmits) {
  return std::make_shared<BufferedFileSender>(stream, std::move(owner), std::move(head),
                                              std::move(file), transmits);
}

// Nothing is ever under way.
void TransmitsUnderWay::cancelAll() {}

}  // namespace pelmar::web
