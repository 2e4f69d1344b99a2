/*
 * Tests for reference-counted byte blocks and the typed views over them. They check that empty
 * views still hold a block and that views share a block through shared_ptr. They also check that
 * wrapped outside memory is not owned and that aligned blocks copy their source. Encoder output is
 * adopted exactly once, and legacy offset-and-count views are checked against the whole block.
 */
#include "resources/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::utl {
namespace {

// Even zero elements produce a real zero-size block rather than a null one.
TEST(Buffer, typed_view_of_zero_elements_is_empty) {
  Buffer_view<Vec3f> v = make_vec3f_view(0);
  EXPECT_EQ(v.size, 0);
  EXPECT_EQ(v.capacity, 0);
  ASSERT_NE(v.buffer, nullptr);
  EXPECT_EQ(v.buffer->size, 0);
}

// The weak_ptr expires only when the last view holding the block is dropped.
TEST(Buffer, views_share_the_block_and_external_memory_is_left_alone) {
  Buffer_view<uint32_t> first = make_u32_view(4);
  Buffer_view<uint32_t> second;
  second = first;
  std::weak_ptr<Buffer> watch = first.buffer;
  first = {};
  EXPECT_FALSE(watch.expired());
  second = {};
  EXPECT_TRUE(watch.expired());

  std::vector<char> outside = {1, 2, 3};
  {
    Buffer_view<const char> wrapped = make_buffer_wrapping(outside.data(), 3);
    EXPECT_EQ(wrapped.data, outside.data());
    EXPECT_EQ(wrapped.buffer->ownership, k_buffer_not_owned);
  }
  EXPECT_EQ(outside[2], 3);  // still readable; ASan would flag a release of it
}

TEST(Buffer, aligned_block_rounds_up_and_copies) {
  char source[20];
  for (int i = 0; i < 20; ++i) source[i] = static_cast<char>(i);
  // Asks for a 16-byte-aligned copy of the 20 source bytes.
  auto block = std::make_shared<Buffer>(source, 20, k_buffer_aligned, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block->data) % 16, 0u);
  EXPECT_EQ(block->size, 20);
  EXPECT_EQ(std::memcmp(block->data, source, 20), 0);
  block->data[31] = 1;  // the rounded-up tail (32 bytes) belongs to the block
}

// The caller's pointer is set to null, so ownership moves to the view and cannot be taken twice. A
// null source gives an empty view.
TEST(Buffer, adopt_encoder_output_takes_the_block_once) {
  char* block = encoder_malloc(8);
  std::memset(block, 7, 8);
  Buffer_view<const char> v = adopt_encoder_output(&block, 8);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(v.size, 8);
  EXPECT_EQ(v.data[7], 7);
  EXPECT_TRUE(adopt_encoder_output(nullptr, 3).empty());
}

// ok_in is the flag passed in, and ok_out is the flag expected after the call. has_data tells
// whether the view should point into the block.
struct Legacy_view_case {
  int64_t offset, count;
  bool ok_in, ok_out, has_data;
  int64_t size;
  const char* why;
};

TEST(Buffer, legacy_views_check_the_whole_block) {
  // Elements are 12 bytes, so count 8 spans 96 bytes. The block is 100 bytes; an offset of -1
  // means the attribute is absent and still succeeds.
  constexpr Legacy_view_case k_cases[] = {
      {8, 8, true, false, false, 0, "8 + 96 > 100"},
      {8, 7, true, true, true, 7, "8 + 84 fits"},
      {-1, 5, true, true, false, 0, "absent attribute"},
      {8, 1, false, false, false, 0, "earlier failure"},
      {100, 0, true, true, true, 0, "empty window at the end"},
      {4, INT64_MAX / 4, true, false, false, 0, "count times size wraps"},
      {-8, 1, true, false, false, 0, "negative offset"},
      {INT64_MAX, 1, true, false, false, 0, "offset past the end"},
  };
  Buffer_view<const char> whole = make_byte_view_copy(std::vector<char>(100, 0).data(), 100);
  Buffer_view<const char> tail = whole;
  tail.data += 50;  // offsets count from the block, not from the view
  tail.size = 50;
  for (const Legacy_view_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    // The flag is both input and output: once it is false, later calls fail without making a view.
    bool ok = c.ok_in;
    Buffer_view<Vec3f> v = legacy_view12(tail, c.offset, c.count, ok);
    EXPECT_EQ(ok, c.ok_out);
    EXPECT_EQ(v.size, c.size);
    EXPECT_EQ(v.data != nullptr, c.has_data);
    if (c.has_data) {
      // The offset counts from the start of the whole block, not from the tail view's data.
      EXPECT_EQ(reinterpret_cast<const char*>(v.data), whole.data + c.offset);
    }
  }
}

TEST(Buffer, misaligned_legacy_view_is_copied) {
  std::vector<char> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  Buffer_view<const char> whole = make_byte_view_copy(bytes.data(), 40);
  bool ok = true;
  // Offset 4 is not 8-aligned, so the view must be a copy. Element 1 comes from bytes 4 + 8 =
  // 12..19 of the block.
  Buffer_view<uint64_t> ids = legacy_view<uint64_t>(whole, 4, 2, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ids.size, 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ids.data) % alignof(uint64_t), 0u);
  uint64_t expected;
  std::memcpy(&expected, bytes.data() + 12, 8);
  EXPECT_EQ(ids[1], expected);
}

}  // namespace
}  // namespace quarn::utl
