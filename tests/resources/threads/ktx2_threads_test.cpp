// The encoder's threads (also run under ThreadSanitizer): they share the work of one encode and
// never change what it writes.
#include <gtest/gtest.h>

#include <vector>

#include "resources/ktx.h"
#include "support/test_images.h"

using namespace quarn;

TEST(Ktx2_encode_threads, same_bytes_for_any_thread_count) {
  const std::vector<uint8_t> rgba = testgen::make_test_image(testgen::Image_kind::alpha_disc, 96, 72, 3);
  std::vector<uint8_t> one;
  ASSERT_TRUE(i3s::encode_ktx2_basis(rgba.data(), 96, 72, 4, one, i3s::k_ktx2_default_quality, 1));
  for (unsigned threads : {2u, 5u}) {
    std::vector<uint8_t> many;
    ASSERT_TRUE(i3s::encode_ktx2_basis(rgba.data(), 96, 72, 4, many, i3s::k_ktx2_default_quality, threads));
    EXPECT_EQ(many, one) << threads << " threads";
  }
}
