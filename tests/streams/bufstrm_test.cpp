// The buffered window: when transfers stay in it, when they reach the device, and the exact
// boundaries, observed through a device that counts its calls.
#include "streamtest.h"

#include <gtest/gtest.h>

// Byte i is i * seed + 3 cut to 8 bits, so the pattern is known at each offset. Different seeds
// tell old device contents from new data: byte 1 is 8 for seed 5 and 12 for seed 9, though byte 0
// is 3 for both.
static Bytes Pattern(int32_t count, int seed = 1) {
  Bytes bytes(count);
  for (int32_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(i * seed + 3);
  return bytes;
}

// A request of 0 means no buffer at all. Others are raised to at least 512 and then rounded up to
// a multiple of 16: 513 becomes 528, and 1000 becomes 1008.
TEST(BufferedStream, BufferSizeIsRaisedAndRounded) {
  const struct {
    int32_t requested;
    int32_t capacity;
  } cases[] = {{0, 0}, {1, 512}, {512, 512}, {513, 528}, {1000, 1008}, {4096, 4096}};
  for (const auto& c : cases) {
    CountingStream stream(c.requested);
    EXPECT_EQ(stream.capacity, c.capacity) << "requested " << c.requested;
    EXPECT_EQ(stream.buffer != nullptr, c.capacity > 0) << "requested " << c.requested;
  }
  // A negative size is refused in the constructor instead of being raised to the minimum.
  EXPECT_EQ(CaughtCode([] { CountingStream stream(-1); }), 1008);
}

TEST(BufferedStream, SmallTransfersStayInTheWindow) {
  CountingStream stream;
  const Bytes data = Pattern(100);
  stream.Write(data.data(), 100);
  stream.SeekRead(0);
  Bytes back(100);
  stream.Read(back.data(), 100);
  EXPECT_EQ(back, data);
  EXPECT_EQ(stream.reads + stream.writes, 0);
  EXPECT_EQ(stream.Tell(), 100);
  EXPECT_EQ(stream.Size(), 100);

  stream.FlushBuffer();
  EXPECT_EQ(stream.writes, 1);
  EXPECT_EQ(stream.lastAt, 0);
  EXPECT_EQ(stream.lastCount, 100);
  EXPECT_EQ(Bytes(stream.device, stream.device + 100), data);
  // The first flush left nothing dirty, so a second one must not reach the device.
  stream.FlushBuffer();
  EXPECT_EQ(stream.writes, 1);
}

// The limit for writes is inclusive: 512 bytes still fit the 512-byte window, 513 go out directly
// and leave the window empty. Reads differ, as they bypass the window from 512 on.
TEST(BufferedStream, WritesBeyondTheCapacityGoStraightToTheDevice) {
  const struct {
    int32_t count;
    int32_t deviceWrites;  // before any flush
  } cases[] = {{511, 0}, {512, 0}, {513, 1}, {600, 1}};
  for (const auto& c : cases) {
    CountingStream stream;
    const Bytes data = Pattern(c.count);
    stream.Write(data.data(), c.count);
    EXPECT_EQ(stream.writes, c.deviceWrites) << "count " << c.count;
    EXPECT_EQ(stream.reads, 0) << "count " << c.count;
    EXPECT_EQ(stream.valid, c.deviceWrites ? 0 : c.count) << "count " << c.count;
    // Writes back whatever is still buffered, so both paths end with exactly one device write: the
    // small counts make theirs here, the large ones made it above and have nothing left to flush.
    stream.DiscardBuffer();
    EXPECT_EQ(Bytes(stream.device, stream.device + c.count), data) << "count " << c.count;
    EXPECT_EQ(stream.writes, 1) << "count " << c.count;
  }
}

// A read below the capacity refills a whole window starting at the read position, so 10 bytes at
// 100 ask the device for 512. From 512 on, the device is asked for just the requested count and no
// valid bytes stay in the window.
TEST(BufferedStream, ReadsOfTheCapacityOrMoreBypassTheWindow) {
  const struct {
    int32_t count;
    int32_t deviceCount;  // what the one device read asked for
    int32_t validAfter;
  } cases[] = {{10, 512, 512}, {511, 512, 512}, {512, 512, 0}, {700, 700, 0}};
  for (const auto& c : cases) {
    CountingStream stream;
    const Bytes data = Pattern(2000);
    stream.Preload(data);
    stream.SeekRead(100);
    Bytes back(c.count);
    stream.Read(back.data(), c.count);
    EXPECT_EQ(back, Bytes(data.begin() + 100, data.begin() + 100 + c.count)) << "count " << c.count;
    EXPECT_EQ(stream.reads, 1) << "count " << c.count;
    EXPECT_EQ(stream.lastAt, 100) << "count " << c.count;
    EXPECT_EQ(stream.lastCount, c.deviceCount) << "count " << c.count;
    EXPECT_EQ(stream.valid, c.validAfter) << "count " << c.count;
    EXPECT_EQ(stream.Tell(), 100 + c.count) << "count " << c.count;
  }
}

TEST(BufferedStream, MissedWriteFlushesAndRestartsTheWindow) {
  CountingStream stream;
  const Bytes data = Pattern(512);
  stream.Write(data.data(), 512);
  EXPECT_EQ(stream.writes, 0);
  // Position 700 lies outside the full window [0, 512), so the next write must first save those
  // 512 bytes and then start a new window at 700. Size counts the unflushed byte: 700 + 1 = 701.
  stream.SeekWrite(700);
  stream.WriteByte(0xAB);
  EXPECT_EQ(stream.writes, 1);
  EXPECT_EQ(stream.lastAt, 0);
  EXPECT_EQ(stream.lastCount, 512);
  EXPECT_EQ(stream.windowStart, 700);
  EXPECT_EQ(stream.valid, 1);
  EXPECT_EQ(stream.dirty, 1);
  EXPECT_EQ(stream.Size(), 701);
}

// A write past the valid bytes first takes the window's tail from the device; what lies beyond
// the device's end reads as zeros.
TEST(BufferedStream, WriteBeyondValidBytesFillsTheGap) {
  CountingStream stream;
  const Bytes old = Pattern(300, 5);
  stream.Preload(old);
  const Bytes head = Pattern(10, 9);
  stream.Write(head.data(), 10);
  EXPECT_EQ(stream.reads, 0);
  // The window holds 10 valid bytes and the write starts at 400, so the rest of the window, 512 -
  // 10 = 502 bytes from offset 10, is read first.
  stream.SeekWrite(400);
  stream.Write(head.data(), 10);
  EXPECT_EQ(stream.reads, 1);
  EXPECT_EQ(stream.lastAt, 10);
  EXPECT_EQ(stream.lastCount, 502);
  stream.FlushBuffer();
  // Expected layout: 10 new bytes, old bytes 10 to 299, zeros from 300 to 399, then the 10 new
  // bytes again, 410 in all.
  Bytes expected = head;
  expected.insert(expected.end(), old.begin() + 10, old.end());
  expected.resize(400, 0);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(Bytes(stream.device, stream.device + stream.length), expected);
}

TEST(BufferedStream, ReadPastTheEndRaisesAndKeepsTheWindowTrue) {
  CountingStream stream;
  const Bytes data = Pattern(1000);
  stream.Preload(data);
  uint8_t first[4];
  stream.Read(first, 4);  // window [0, 512)
  // Only 5 of the 10 bytes requested exist behind 995, so the refill comes back short and the read
  // raises.
  stream.SeekRead(995);
  uint8_t ten[10];
  EXPECT_EQ(CaughtCode([&] { stream.Read(ten, 10); }), 1015);
  // What the short refill brought belongs to its own position, not to the old window.
  stream.SeekRead(0);
  uint8_t again[5];
  stream.Read(again, 5);
  EXPECT_EQ(Bytes(again, again + 5), Bytes(data.begin(), data.begin() + 5));
  stream.SeekRead(995);
  stream.Read(again, 5);
  EXPECT_EQ(Bytes(again, again + 5), Bytes(data.begin() + 995, data.end()));

  uint8_t big[600];
  // The same failure on the direct path: 600 bytes exceed the capacity, and only 500 remain behind
  // position 500.
  stream.SeekRead(500);
  EXPECT_EQ(CaughtCode([&] { stream.Read(big, 600); }), 1015);
  EXPECT_EQ(CaughtCode([&] { stream.Read(big, -1); }), 1008);
  EXPECT_EQ(CaughtCode([&] { stream.Write(big, -1); }), 1008);
}

TEST(BufferedStream, SingleBytesUseTheWindowUntilItIsFull) {
  CountingStream stream;
  for (int i = 0; i < 512; i++) stream.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(stream.writes, 0);
  EXPECT_EQ(stream.valid, 512);
  // Byte 513 finds the window full: the 512 bytes are flushed and a new window starts at 512.
  stream.WriteChar(-1);
  EXPECT_EQ(stream.writes, 1);
  EXPECT_EQ(stream.windowStart, 512);
  EXPECT_EQ(stream.Tell(), 513);

  // Puts the last byte on the device and empties the window, so the reads below must come from the
  // device: one refill serves 512 bytes, and a second serves the final one.
  stream.DiscardBuffer();
  stream.ResetCounts();
  stream.SeekRead(0);
  for (int i = 0; i < 512; i++) ASSERT_EQ(stream.ReadByte(), static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(stream.reads, 1);
  EXPECT_EQ(stream.ReadChar(), -1);
  EXPECT_EQ(stream.reads, 2);
  EXPECT_EQ(CaughtCode([&] { stream.ReadByte(); }), 1015);
}

TEST(BufferedStream, DropThrowsTheWindowAwayAndDiscardWritesItBack) {
  CountingStream stream;
  const Bytes data = Pattern(20);
  stream.Write(data.data(), 20);
  // The 20 bytes never reached the device, so dropping them takes the size back to 0.
  stream.DropBuffer();
  EXPECT_EQ(stream.writes, 0);
  EXPECT_EQ(stream.valid, 0);
  EXPECT_EQ(stream.Size(), 0);
  // Sets the position explicitly, so the final length of 20 does not depend on where the drop left
  // it.
  stream.SeekWrite(0);
  stream.Write(data.data(), 20);
  stream.DiscardBuffer();
  EXPECT_EQ(stream.writes, 1);
  EXPECT_EQ(stream.valid, 0);
  EXPECT_EQ(stream.windowStart, 0);
  EXPECT_EQ(stream.length, 20);
}

// With the window at [600, 700), a cut at 650 keeps 50 bytes, and one at or before 600 keeps none.
// At 700 or beyond, the window ends no later than the cut and stays whole.
TEST(BufferedStream, TrimCutsOnlyAWindowReachingPastThePosition) {
  const struct {
    int32_t at;
    int32_t validAfter;
  } cases[] = {{650, 50}, {600, 0}, {550, 0}, {700, 100}, {800, 100}};
  for (const auto& c : cases) {
    CountingStream stream;
    const Bytes data = Pattern(100);
    stream.SeekWrite(600);
    stream.Write(data.data(), 100);  // window [600, 700)
    stream.TrimBuffer(c.at);
    EXPECT_EQ(stream.valid, c.validAfter) << "at " << c.at;
  }
}

// Each call is one device transfer, whatever its width: the four bytes of the integer go out and
// come back together, giving two writes and two reads for five bytes.
TEST(BufferedStream, WithoutBufferEveryTransferReachesTheDevice) {
  CountingStream stream(0);
  stream.WriteByte(1);
  stream.WriteInt32(0x05040302);
  EXPECT_EQ(stream.writes, 2);
  stream.SeekRead(0);
  EXPECT_EQ(stream.ReadByte(), 1);
  EXPECT_EQ(stream.ReadInt32(), 0x05040302);
  EXPECT_EQ(stream.reads, 2);
  EXPECT_EQ(CaughtCode([&] { stream.ReadByte(); }), 1015);
}
