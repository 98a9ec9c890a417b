#include "server/http/content_disposition.h"

#include <gtest/gtest.h>

namespace {

// Names that no path of a request can carry as a last component: a backslash separates
// folders there, and a byte that is not UTF-8 is refused before the disk is looked at.
TEST(ContentDisposition, BackslashesAndStrayBytesNeverReachThePlainName) {
  EXPECT_EQ(pelmar::web::contentDisposition("a\\b.txt", false),
            "attachment; filename=\"a_b.txt\"; filename*=UTF-8''a%5Cb.txt");
  EXPECT_EQ(pelmar::web::contentDisposition("caf\xE9\xFF.txt", true),
            "inline; filename=\"caf__.txt\"; filename*=UTF-8''caf%E9%FF.txt");
}

}  // namespace
