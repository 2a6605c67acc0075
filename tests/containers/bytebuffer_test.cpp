// ByteBuffer: the power-of-two granule, growth when an append would fill the buffer exactly,
// and reservations without bytes.
#include "ubuf.h"

#include "containertest.h"

#include <string.h>

class ByteBufferTest : public ContainerTest {};

TEST_F(ByteBufferTest, GranuleMustBeAPositivePowerOfTwo) {
  const int32_t before = LivePieces();
  // The last row is the smallest int32_t. It has a single bit set, so a bit test alone would take
  // it for a power of two; the sign has to be checked too.
  const struct {
    int32_t granule;
    int32_t code;
  } cases[] = {{1024, 0}, {1, 0},        {4096, 0}, {1000, 1008},
               {0, 1008}, {-1024, 1008}, {3, 1008}, {-0x7FFFFFFF - 1, 1008}};
  for (const auto& c : cases) {
    // For a refused granule the constructor raises before the inner checks are reached, so those
    // run for the valid rows only. The count of live pieces then shows that the half-made object
    // was freed.
    EXPECT_EQ(CaughtCode([&] {
                ByteBuffer* buffer = new ByteBuffer(c.granule);
                EXPECT_EQ(buffer->capacity, c.granule);
                EXPECT_EQ(MemHandleSize(buffer->data), c.granule);
                EXPECT_EQ(buffer->used, 0);
                buffer->Destroy();
              }),
              c.code)
        << "granule " << c.granule;
    EXPECT_EQ(LivePieces(), before) << "granule " << c.granule;
  }
}

// The buffer grows once used + length reaches the capacity, to capacity + length rounded up to the
// granule. With granule 16, 15 bytes fit; one more reaches 16, so 16 + 1 becomes 32; 40 more give
// 56, so 32 + 40 becomes 80.
TEST_F(ByteBufferTest, GrowsWhenAnAppendWouldFillItExactly) {
  const struct {
    int32_t granule;
    std::vector<int32_t> lengths;
    std::vector<int32_t> offsets;
    int32_t capacity;
  } cases[] = {
      {1024, {1024}, {0}, 2048},          {1024, {1, 1024}, {0, 1}, 2048},
      {1024, {1023}, {0}, 1024},          {1024, {1023, 1}, {0, 1023}, 2048},
      {16, {15, 1, 40}, {0, 15, 16}, 80},  // 32 + 40 rounded up to 16
      {16, {0, 0}, {0, 0}, 16},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& c = cases[i];
    ByteBuffer buffer(c.granule);
    std::vector<uint8_t> expected;
    for (size_t k = 0; k < c.lengths.size(); k++) {
      // Each append gets its own letter, so a chunk copied to the wrong offset shows in the
      // comparison.
      std::vector<uint8_t> bytes(c.lengths[k], uint8_t('a' + k));
      EXPECT_EQ(buffer.Append(bytes.data(), c.lengths[k]), c.offsets[k]) << "row " << i;
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(buffer.capacity, c.capacity) << "row " << i;
    EXPECT_EQ(MemHandleSize(buffer.data), c.capacity) << "row " << i;
    // Strictly less: at least one byte stays free after every append.
    EXPECT_LT(buffer.used, buffer.capacity) << "row " << i;
    EXPECT_EQ(buffer.used, int32_t(expected.size())) << "row " << i;
    // An empty vector's data() may be null, which memcmp must not be given even for 0 bytes.
    EXPECT_EQ(expected.empty() ? 0 : memcmp(*buffer.data, expected.data(), expected.size()), 0)
        << "row " << i;
  }
}

TEST_F(ByteBufferTest, NullBytesOnlyReserveAndBadLengthsAreRefused) {
  ByteBuffer buffer(64);
  EXPECT_EQ(buffer.Append(nullptr, 10), 0);
  EXPECT_EQ(buffer.used, 10);
  // The length 4 takes in the NUL, which lets the text be read back as a C string at offset 10.
  EXPECT_EQ(buffer.Append("xyz", 4), 10);
  EXPECT_STREQ(static_cast<char*>(*buffer.data) + 10, "xyz");

  // The last length fits on its own, and even with the capacity of 64 added gives just 0x7FFFFFFF.
  // Rounding that up to the granule would reach 2^31, so the rounding must be guarded as well.
  for (int32_t length : {-1, 0x7FFFFFFF, 0x7FFFFFFF - 64}) {
    EXPECT_EQ(CaughtCode([&] { buffer.Append(nullptr, length); }), 1008) << "length " << length;
  }
  EXPECT_EQ(buffer.used, 14);
  EXPECT_EQ(buffer.capacity, 64);
}

TEST_F(ByteBufferTest, RefusedHandleFreesABufferMadeByNewOnly) {
  const int32_t before = LivePieces();
  // Makes the next request for a handle fail, which happens after the memory for the object itself
  // has been taken.
  manager->RefuseNth(1, FailingMemMgr::kHandle);
  EXPECT_EQ(CaughtCode([&] { new ByteBuffer(256); }), 1058);
  EXPECT_EQ(LivePieces(), before);

  // At the start of another owner's record the buffer is that owner's: the record stays.
  void* record = MemAlloc(sizeof(ByteBuffer) + 8);
  manager->RefuseNth(1, FailingMemMgr::kHandle);
  EXPECT_EQ(CaughtCode([&] { new (record) ByteBuffer(256); }), 1058);
  // Freeing the record without an error proves that the failed constructor had not freed it
  // already.
  EXPECT_EQ(CaughtCode([&] { MemFree(record); }), 0);
  EXPECT_EQ(LivePieces(), before);
}

TEST_F(ByteBufferTest, WithoutHandleTheFirstAppendTakesIt) {
  const int32_t before = LivePieces();
  {
    ByteBuffer buffer(1024, ByteBuffer::kNoHandle);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0);
    EXPECT_EQ(LivePieces(), before);
    EXPECT_EQ(buffer.Append("", 1), 0);
    EXPECT_EQ(buffer.capacity, 1024);
    // 1 + 1023 reaches the capacity exactly, so 1024 + 1023 is rounded up to 2048.
    EXPECT_EQ(buffer.Append(nullptr, 1023), 1);
    EXPECT_EQ(buffer.capacity, 2048) << "grows as a buffer built with its handle does";
  }
  EXPECT_EQ(LivePieces(), before);
  // The granule is checked at construction even though no handle is taken yet, on the stack as
  // well as with new, where the object's memory must also be given back.
  EXPECT_EQ(CaughtCode([] { ByteBuffer bad(1000, ByteBuffer::kNoHandle); }), 1008);
  EXPECT_EQ(CaughtCode([] { new ByteBuffer(12, ByteBuffer::kNoHandle); }), 1008);
  EXPECT_EQ(LivePieces(), before);
}
