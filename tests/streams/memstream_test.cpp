// Memory streams: the fixed PointerStream that refuses to grow, the BlockStream that grows its
// block, and the range checks of the reading slots.
#include "MemoryStream.h"
#include "PointerStream.h"
#include "streamtest.h"

#include <gtest/gtest.h>

TEST(PointerStream, FixedRangeRefusesToGrow) {
  uint8_t area[10] = {};
  PointerStream stream(area, sizeof(area));
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  stream.Write(ten, 10);
  EXPECT_EQ(CaughtCode([&] { stream.WriteChar('x'); }), 1065);
  EXPECT_EQ(stream.Tell(), 10);

  stream.SeekWrite(4);
  stream.Truncate();
  EXPECT_EQ(stream.Size(), 4);
  stream.SeekRead(0);
  uint8_t five[5];
  EXPECT_EQ(CaughtCode([&] { stream.Read(five, 5); }), 1008);
  EXPECT_EQ(stream.Tell(), 0);
  // After Truncate the shortened size is the limit for writes too.
  stream.SeekWrite(4);
  EXPECT_EQ(CaughtCode([&] { stream.WriteByte(1); }), 1065);

  PointerStream beyond(area, sizeof(area));
  EXPECT_EQ(CaughtCode([&] { beyond.SeekWrite(1000); }), 0);
  EXPECT_EQ(CaughtCode([&] { beyond.WriteChar('x'); }), 1065);
  EXPECT_EQ(CaughtCode([&] { beyond.SeekWrite(-1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { beyond.SeekRead(-1); }), 1008);
}

// Found in review: a null range of bytes was accepted, and the first transfer crashed.
TEST(PointerStream, NullRangeIsRefusedAndLeftEmpty) {
  EXPECT_EQ(CaughtCode([] {
              PointerStream stream(nullptr, 10);
              EXPECT_EQ(stream.Size(), 0);
            }),
            1008);
  PointerStream none(nullptr, 0);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(CaughtCode([&] { none.WriteChar('x'); }), 1065);
  EXPECT_EQ(CaughtCode([&] { none.ReadChar(); }), 1008);
}

TEST(PointerStream, ReadingSlotsCheckTheWholeValue) {
  uint8_t area[7] = {1, 2, 3, 4, 5, 6, 7};
  PointerStream stream(area, sizeof(area));
  stream.SeekRead(4);
  const struct {
    const char* name;
    std::function<void()> read;
  } cases[] = {
      {"ReadInt32", [&] { stream.ReadInt32(); }},
      {"PeekInt32", [&] { stream.PeekInt32(); }},
      {"Read",
       [&] {
         uint8_t four[4];
         stream.Read(four, 4);
       }},
      {"Read negative",
       [&] {
         uint8_t one[1];
         stream.Read(one, -1);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaughtCode(c.read), 1008) << c.name;
    EXPECT_EQ(stream.Tell(), 4) << c.name;
  }
  EXPECT_EQ(stream.ReadInt16(), 0x0605);
  EXPECT_EQ(stream.PeekChar(), 7);
  EXPECT_EQ(stream.ReadByte(), 7);
  const struct {
    const char* name;
    std::function<void()> read;
  } atEnd[] = {
      {"PeekChar", [&] { stream.PeekChar(); }},   {"PeekByte", [&] { stream.PeekByte(); }},
      {"ReadChar", [&] { stream.ReadChar(); }},   {"ReadInt16", [&] { stream.ReadInt16(); }},
      {"PeekInt16", [&] { stream.PeekInt16(); }},
  };
  for (const auto& c : atEnd) {
    EXPECT_EQ(CaughtCode(c.read), 1008) << c.name;
    EXPECT_EQ(stream.Tell(), 7) << c.name;
  }
  // A skip may not park the cursor in front of the range, where the checks would not see it.
  EXPECT_EQ(CaughtCode([&] { stream.SkipRead(-8); }), 1008);
  EXPECT_EQ(CaughtCode([&] { stream.SkipWrite(-8); }), 1008);
  EXPECT_EQ(stream.Tell(), 7);
  stream.SkipRead(-7);
  EXPECT_EQ(stream.ReadByte(), 1);
}

TEST(BlockStream, GrowsByHalfInStepsOf256) {
  MemHandle block = MemAllocHandle(256);
  {
    BlockStream stream(block);
    EXPECT_TRUE(MemIsLocked(block));
    EXPECT_EQ(stream.Size(), 256);
    Bytes data(300);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
    stream.Write(data.data(), 300);
    EXPECT_EQ(stream.Tell(), 300);
    EXPECT_EQ(stream.Size(), 512);
    EXPECT_EQ(MemHandleSize(block), 512);
    EXPECT_TRUE(MemIsLocked(block));
    EXPECT_EQ(memcmp(*block, data.data(), 300), 0);

    // 512 × 3 / 2 = 768 beats the 513 bytes needed.
    stream.SeekWrite(512);
    stream.WriteByte(1);
    EXPECT_EQ(stream.Size(), 768);
    // A need larger than half again wins, rounded up.
    stream.SeekWrite(2000);
    stream.WriteByte(2);
    EXPECT_EQ(stream.Size(), 2048);
    // The gap between the old end and a write beyond it reads as zeros.
    stream.SeekRead(768);
    for (int i = 768; i < 2000; i++) ASSERT_EQ(stream.ReadByte(), 0) << i;

    stream.SeekWrite(300);
    stream.Truncate();
    EXPECT_EQ(stream.Size(), 300);
    EXPECT_EQ(MemHandleSize(block), 300);
    EXPECT_EQ(memcmp(stream.base, data.data(), 300), 0);
  }
  // The block stays the caller's, unlocked.
  EXPECT_FALSE(MemIsLocked(block));
  EXPECT_EQ(MemHandleSize(block), 300);
  MemFreeHandle(block);
}

TEST(BlockStream, ManySmallWritesRoundTrip) {
  MemHandle block = MemAllocHandle(16);
  {
    BlockStream stream(block);
    for (int32_t i = 0; i < 5000; i++) stream.WriteInt32(i * 3);
    EXPECT_EQ(stream.Tell(), 20000);
    EXPECT_GE(stream.Size(), 20000);
    EXPECT_EQ(stream.Size() % 256, 0);
    stream.SeekRead(0);
    for (int32_t i = 0; i < 5000; i++) ASSERT_EQ(stream.ReadInt32(), i * 3) << i;
  }
  MemFreeHandle(block);
}
