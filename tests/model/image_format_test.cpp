/*
 * Checks that image_format_to_name returns the name of each single listed format code, and an
 * empty name for zero, negative, unlisted or combined codes such as 3.
 */
#include "model/image_format.h"

#include <gtest/gtest.h>

namespace quarn::i3s {
namespace {

TEST(Image_format, names) {
  struct Case {
    int32_t format;
    const char* name;
  };
  const Case cases[] = {{1, "jpg"},  {2, "png"},  {4, "dds"},  {8, "ktx-etc2"}, {16, "basis"}, {128, "ktx2"},
                        {0, ""},     {32, ""},    {64, ""},    {3, ""},         {-1, ""},      {256, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(image_format_to_name(c.format), c.name);
  }
}

}  // namespace
}  // namespace quarn::i3s
