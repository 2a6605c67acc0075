// The memory functions' argument checks and byte helpers, the bit helpers, and the
// process-wide manager installed at start-up.
#include "memtest.h"
#include "ubits.h"

#include <cstring>

namespace {

// Checks what the memory functions return and which error they raise. The raising tests run a
// small lambda through RaisedBy and compare the code and module text it reports with the expected
// pair, so a right code from the wrong module fails too. The byte and bit tests need no fixture
// and compare plain results. The first test uses the manager already present in the process, and
// the MemTest ones go through their fixture.
TEST(MemoryManager, IsInstalledInSlotZeroAtStartUp) {
  MemMgr* manager = GetMemMgr();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(GetService(kSlotMemoryManager), manager);
  void* block = MemAlloc(40);
  EXPECT_EQ(manager->FindHeap(block), manager->lastBlockHeap);
  MemFree(block);
}

TEST_F(MemTest, BadAddressesAndCountsAreRefused) {
  char buffer[8] = {};
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"MemFill null", [] { MemFill(nullptr, 0, 1); }},
      {"MemFill negative", [&] { MemFill(buffer, 0, -1); }},
      {"MemMove null destination", [&] { MemMove(nullptr, buffer, 1); }},
      {"MemMove null source", [&] { MemMove(buffer, nullptr, 1); }},
      {"MemMove negative", [&] { MemMove(buffer, buffer + 1, -1); }},
      {"MemCopy null destination", [&] { MemCopy(nullptr, buffer, 1); }},
      {"MemCopy null source", [&] { MemCopy(buffer, nullptr, 1); }},
      {"MemCopy negative", [&] { MemCopy(buffer, buffer + 4, -2); }},
      {"MemSize null", [] { MemSize(nullptr); }},
      {"MemRealloc null", [] { MemRealloc(nullptr, 4); }},
      {"MemDuplicate null", [] { MemDuplicate(nullptr); }},
  };
  for (const auto& call : calls)
    EXPECT_EQ(RaisedBy(call.second), (Raised{1008, ".\\umem"})) << call.first;
  // A count of zero is valid and writes nothing: the fill value 1 must not reach buffer[0].
  EXPECT_EQ(RaisedBy([&] { MemFill(buffer, 1, 0); }), kNone);
  EXPECT_EQ(buffer[0], 0);
  // MemSize reads no header of memory that is in no heap.
  EXPECT_EQ(RaisedBy([&] { MemSize(buffer + 4); }), (Raised{1056, ".\\memmgr"}));
}

TEST_F(MemTest, ExhaustionIsRaisedByTheMemoryFunctions) {
  EXPECT_EQ(RaisedBy([] { MemAllocHandle(-1); }), (Raised{1058, ".\\umem"}));
  EXPECT_EQ(RaisedBy([] { MemAllocObject(-4); }), (Raised{1058, ".\\umem"}));
  // This size is positive, so it passes a sign check and has to fail in the allocation itself,
  // with the same code as the negative sizes.
  EXPECT_EQ(RaisedBy([] { MemAlloc(0x7FFFFF00); }), (Raised{1058, ".\\umem"}));
  EXPECT_EQ(manager->heapCount, 0);
}

TEST(MemBytes, MoveHandlesOverlapInBothDirections) {
  char text[] = "abcdefghij";
  // Source and target share text[2..4]. A plain ascending copy would reread bytes it had just
  // written and give "abababahij".
  MemMove(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdehij");
  // Now the target lies below the source, where a descending copy would spoil the bytes still to
  // be read.
  MemMove(text, text + 3, 5);
  EXPECT_STREQ(text, "bcdehdehij");
  char copy[11] = {};
  MemCopy(copy, text, 10);
  EXPECT_STREQ(copy, text);
  MemFill(copy + 1, 'x', 3);
  EXPECT_STREQ(copy, "bxxxhdehij");
}

TEST(BitHelpers, CountAndLowestBit) {
  // Lowest counts bits from 1, leaving 0 for "no bit set": 0x00F00000 has bit 20 as its lowest, so
  // 21 is expected.
  const struct {
    uint32_t value;
    int32_t count, lowest;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {256, 1, 9},
      {0x80000001u, 2, 1},
      {0x80000000u, 1, 32},
      {0xFFFFFFFFu, 32, 1},
      {0x00F00000, 4, 21},
      {0x0000FF00, 8, 9},
      {0x01000000, 1, 25},
      {0x12345678, 13, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountBits(c.value), c.count) << std::hex << c.value;
    EXPECT_EQ(LowestBit(c.value), c.lowest) << std::hex << c.value;
  }
}

}  // namespace
