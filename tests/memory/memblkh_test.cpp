// The block heap: next-fit search with merging, splitting, resizing in place and by moving,
// and the checks on freeing.
#include "memtest.h"

#include <random>

namespace {

class BlockHeapTest : public MemTest {
 protected:
  MemBlockHeap* Heap(const void* block) const { return As<MemBlockHeap>(block); }
};

TEST_F(BlockHeapTest, NewHeapIsOneFreeBlockUntilTheEndMarker) {
  // Every block costs a 12-byte header and its data is rounded up to a multiple of four. The
  // padding records the rounding, so the size asked for can be recovered: 24 - 12 - 2 = 10.
  void* block = MemAlloc(10);
  MemBlockHeap* heap = Heap(block);
  EXPECT_EQ(heap->regionSize, MemBlockHeap::kRegionSize);
  EXPECT_EQ(block, DataOf(heap->FirstBlock()));
  EXPECT_EQ(HeaderOf(block)->size, 24u);  // 10 rounded up to 12, plus the header
  EXPECT_EQ(HeaderOf(block)->padding, 2);
  EXPECT_EQ(MemSize(block), 10);
  EXPECT_EQ(heap->free, heap->MaxFree() - 24);
  EXPECT_EQ(heap->rover, MemBlockHeap::Following(HeaderOf(block)));
  ExpectSoundHeap(heap);
  MemFree(block);
}

TEST_F(BlockHeapTest, AdjacentFreedBlocksAreMergedBySearchAndServeTheJoinedSize) {
  void* a = MemAlloc(1000);
  void* b = MemAlloc(1000);
  MemBlockHeap* heap = Heap(a);
  // The 12 taken off is the header of this block itself, so the request consumes exactly what is
  // left. With no free tail, the allocation below can only succeed by joining the two freed
  // blocks.
  void* rest = MemAlloc(heap->free - 12);  // fills the heap up to the end marker
  ASSERT_EQ(heap->free, 0);
  ASSERT_EQ(manager->heapCount, 1);
  MemFree(a);
  MemFree(b);
  ASSERT_EQ(HeaderOf(a)->size, 1012u) << "a free block only merges what follows it";

  // This needs 2024 bytes, exactly the two blocks of 1012. The search starts at b, where the last
  // free left the rover, wraps round to a and merges b into it. It thereby swallows the block it
  // started from, which is the case that must still end the search correctly.
  void* joined = MemAlloc(2012);
  EXPECT_EQ(joined, a);
  EXPECT_EQ(manager->heapCount, 1);
  EXPECT_EQ(MemSize(joined), 2012);
  ExpectSoundHeap(heap);
  MemFree(joined);
  MemFree(rest);
}

TEST_F(BlockHeapTest, FreeMergesFollowingFreeBlocks) {
  void* a = MemAlloc(100);
  void* b = MemAlloc(100);
  void* keep = MemAlloc(100);
  MemBlockHeap* heap = Heap(a);
  // b goes first so that freeing a finds a free block after it: 112 + 112 = 224. In the opposite
  // order the two would stay separate until a search joined them.
  MemFree(b);
  MemFree(a);
  EXPECT_EQ(HeaderOf(a)->size, 224u);
  EXPECT_EQ(heap->rover, HeaderOf(a));
  ExpectSoundHeap(heap);
  MemFree(keep);
}

// Shrinking splits off a free block only when the capacity given back can hold a header.
TEST_F(BlockHeapTest, ShrinkKeepsTheBlockUnlessTwelveBytesComeFree) {
  struct Case {
    int32_t from, to;
    uint32_t size;
    uint16_t padding;
  };
  // Going from 100 to 92 gives back 8 bytes, too few for a header, so the block stays at 112 with
  // padding 8. Going to 88 gives back exactly 12, which becomes a free block with no capacity at
  // all. From 101 the capacity is already 104, so shrinking to 100 only raises the padding to 4.
  const Case cases[] = {
      {100, 92, 112, 8}, {100, 89, 112, 11}, {100, 88, 100, 0},
      {100, 1, 16, 3},   {100, 0, 12, 0},    {101, 100, 116, 4},
  };
  // Holds the heap open between cases, since a heap goes away when its last block is freed.
  void* keep = MemAlloc(4);
  for (const Case& c : cases) {
    void* block = MemAlloc(c.from);
    MemBlockHeap* heap = Heap(block);
    const int32_t freeBefore = heap->free;
    const uint32_t sizeBefore = HeaderOf(block)->size;
    FillPattern(block, c.to, 5);
    EXPECT_EQ(MemRealloc(block, c.to), block) << c.from << "->" << c.to;
    EXPECT_EQ(HeaderOf(block)->size, c.size) << c.from << "->" << c.to;
    EXPECT_EQ(HeaderOf(block)->padding, c.padding) << c.from << "->" << c.to;
    EXPECT_EQ(MemSize(block), c.to);
    // The free count includes the headers of free blocks, so it rises by the whole drop in block
    // size: 112 to 100 adds 12, though the new free block can hold no data.
    EXPECT_EQ(heap->free, freeBefore + int32_t(sizeBefore - c.size));
    EXPECT_TRUE(HasPattern(block, c.to, 5));
    ExpectSoundHeap(heap);
    MemFree(block);
  }
  MemFree(keep);
}

TEST_F(BlockHeapTest, GrowingIntoAFreeSuccessorKeepsTheAddress) {
  void* block = MemAlloc(100);
  void* b = MemAlloc(100);
  void* c = MemAlloc(100);
  void* keep = MemAlloc(100);
  MemBlockHeap* heap = Heap(block);
  // c is freed before b because a free block only absorbs what follows it.
  MemFree(c);
  MemFree(b);  // one free block of 224 bytes follows
  FillPattern(block, 100, 9);
  // The block and its successor join to 112 + 224 = 336 bytes, a capacity of 324. The 4 bytes
  // beyond 320 cannot hold a header, so they become padding.
  EXPECT_EQ(MemRealloc(block, 320), block);
  EXPECT_EQ(MemSize(block), 320);
  EXPECT_EQ(HeaderOf(block)->size, 336u);  // 4 bytes left over stay with it
  EXPECT_TRUE(HasPattern(block, 100, 9));
  ExpectSoundHeap(heap);
  // Now the successor is in use: growing moves the block.
  EXPECT_EQ(MemBlockHeap::Following(HeaderOf(block)), HeaderOf(keep));
  MemFree(keep);
  MemFree(block);
}

TEST_F(BlockHeapTest, GrowingWithoutRoomMovesTheDataAndFreesTheOldBlock) {
  void* block = MemAlloc(100);
  // Sits directly behind the block, so that it cannot grow in place. It also keeps the heap alive
  // after the move, so the old address can still be examined.
  void* blocker = MemAlloc(100);
  MemBlockHeap* heap = Heap(block);
  FillPattern(block, 100, 3);
  void* moved = MemRealloc(block, 5000);
  ASSERT_NE(moved, block);
  EXPECT_TRUE(HasPattern(moved, 100, 3));
  EXPECT_EQ(MemSize(moved), 5000);
  EXPECT_EQ(heap->IsFree(block), 1);
  EXPECT_EQ(RaisedBy([&] { MemFree(block); }), (Raised{1064, ".\\memblkh"}));
  ExpectSoundHeap(heap);
  MemFree(moved);
  MemFree(blocker);
}

TEST_F(BlockHeapTest, ResizeReportsExactlyTheSizeAskedFor) {
  void* block = MemAlloc(1);
  // The steps mix growing, shrinking and zero. The size is worked out from block size and padding,
  // so a resize that leaves the block size alone must still update the padding: 17 uses 20 bytes
  // with padding 3, and 16 keeps the 20 with padding 4.
  for (int32_t size : {1, 2, 3, 4, 7, 17, 16, 100, 99, 98, 97, 3000, 2999, 12, 0, 5}) {
    block = MemRealloc(block, size);
    EXPECT_EQ(MemSize(block), size);
  }
  MemFree(block);
}

TEST_F(BlockHeapTest, FreeingChecksTheAddress) {
  void* block = MemAlloc(100);
  void* keep = MemAlloc(100);
  int32_t onStack = 0;
  EXPECT_EQ(RaisedBy([] { MemFree(nullptr); }), kNone);
  // An address in no heap is refused by the manager with 1056. One that lies in a heap but starts
  // no block gets as far as the heap, which answers 1008.
  EXPECT_EQ(RaisedBy([&] { MemFree(&onStack); }), (Raised{1056, ".\\memmgr"}));
  EXPECT_EQ(RaisedBy([&] { MemRealloc(&onStack, 4); }), (Raised{1056, ".\\memmgr"}));
  EXPECT_EQ(RaisedBy([&] { MemDuplicate(&onStack); }), (Raised{1056, ".\\memmgr"}));
  EXPECT_EQ(RaisedBy([&] { MemFree(static_cast<char*>(block) + 2); }),
            (Raised{1008, ".\\memblkh"}));
  EXPECT_EQ(RaisedBy([&] { MemFree(Heap(block)->RegionStart() + 4); }),
            (Raised{1008, ".\\memblkh"}));
  // The other block keeps the heap in existence. Without it the calls below would meet an address
  // outside any heap rather than a freed block.
  MemFree(block);
  // A freed block is refused as freed by everything that would use it.
  EXPECT_EQ(RaisedBy([&] { MemFree(block); }), (Raised{1064, ".\\memblkh"}));
  EXPECT_EQ(RaisedBy([&] { MemRealloc(block, 10); }), (Raised{1064, ".\\memblkh"}));
  EXPECT_EQ(RaisedBy([&] { MemDuplicate(block); }), (Raised{1064, ".\\memblkh"}));
  // Asking for the size of a freed block reports the general 1008, not the 1064 that the other
  // calls give.
  EXPECT_EQ(RaisedBy([&] { MemSize(block); }), (Raised{1008, ".\\memblkh"}));
  ExpectSoundHeap(Heap(keep));
  MemFree(keep);
}

// Regression: an address inside a block whose preceding bytes look like a header in use was
// taken for a block of its own, so freeing it corrupted the heap.
TEST_F(BlockHeapTest, HeaderShapedBytesInsideABlockAreNoBlock) {
  void* block = MemAlloc(200);
  // Offset 40 is a multiple of four, and the claimed 24 bytes end at offset 64, well within the
  // 200. Alignment and plausible fields therefore cannot tell this header from a real one.
  BlockHeader* fake = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) + 40);
  *fake = BlockHeader{nullptr, 24, 0, kBlockInUse};
  void* inside = fake + 1;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"MemFree", [&] { MemFree(inside); }},
      {"MemSize", [&] { MemSize(inside); }},
      {"MemRealloc", [&] { MemRealloc(inside, 8); }},
      {"MemDuplicate", [&] { MemDuplicate(inside); }},
  };
  for (const auto& call : calls)
    EXPECT_EQ(RaisedBy(call.second), (Raised{1008, ".\\memblkh"})) << call.first;
  EXPECT_EQ(IsHeapBlock(inside), 0);
  EXPECT_EQ(MemSize(block), 200);
  ExpectSoundHeap(Heap(block));
  MemFree(block);
  // The heap can only disappear if the refused calls left its accounting intact.
  EXPECT_EQ(manager->heapCount, 0);
}

TEST_F(BlockHeapTest, DuplicateCopiesTheRequestedBytes) {
  // 77 is not a multiple of four, so a copy that took the rounded capacity of 80 as its size would
  // be noticed.
  void* block = MemAlloc(77);
  FillPattern(block, 77, 1);
  void* copy = MemDuplicate(block);
  ASSERT_NE(copy, block);
  EXPECT_EQ(MemSize(copy), 77);
  EXPECT_TRUE(HasPattern(copy, 77, 1));
  EXPECT_EQ(HeapOf(copy), HeapOf(block));
  MemFree(block);
  MemFree(copy);
}

TEST_F(BlockHeapTest, IsHeapBlockAcceptsOnlyBlockAddresses) {
  void* block = MemAlloc(40);
  void* freed = MemAlloc(40);
  void* keep = MemAlloc(40);
  MemFree(freed);
  int32_t onStack = 0;
  EXPECT_EQ(IsHeapBlock(block), 1);
  EXPECT_EQ(IsHeapBlock(freed), 1) << "a free block is still well-formed";
  EXPECT_EQ(IsHeapBlock(static_cast<char*>(block) + 4), 0);
  // The start of the region lies in the heap but is not the data address of a block.
  EXPECT_EQ(IsHeapBlock(HeapOf(block)->RegionStart()), 0);
  EXPECT_EQ(IsHeapBlock(&onStack), 0);
  EXPECT_EQ(IsHeapBlock(nullptr), 0);
  MemFree(block);
  MemFree(keep);
}

TEST_F(BlockHeapTest, RequestsTooBigForAnyRegionAreExhaustion) {
  // A negative size is reported as exhaustion too, not as a bad argument.
  EXPECT_EQ(RaisedBy([] { MemAlloc(-1); }), (Raised{1058, ".\\umem"}));
  EXPECT_EQ(RaisedBy([] { MemAlloc(0x7FFFFFF0); }), (Raised{1058, ".\\umem"}));
  void* block = MemAlloc(16);
  EXPECT_EQ(RaisedBy([&] { MemRealloc(block, -5); }), (Raised{1058, ".\\umem"}));
  // A failed resize must leave the old block allocated and its size unchanged.
  EXPECT_EQ(MemSize(block), 16);
  MemFree(block);
  EXPECT_EQ(manager->heapCount, 0);
}

// Random allocations, resizes and frees against a record of what each block must hold; the
// heaps are checked as they go and everything they gave out must come back.
TEST_F(BlockHeapTest, RandomChurnKeepsContentsAndHeapsSound) {
  struct Live {
    void* block;
    int32_t size;
    uint8_t seed;
  };
  // The fixed seed makes a failure repeatable, and the step printed with it tells where to stop.
  std::mt19937 random(7);
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    // Four in ten steps allocate, three resize and three free, so the set of live blocks tends to
    // grow.
    const int action = random() % 10;
    if (live.empty() || action < 4) {
      const int32_t size = (random() % 8 == 0) ? random() % 40000 : random() % 600;
      const uint8_t seed = uint8_t(random());
      void* block = MemAlloc(size);
      FillPattern(block, size, seed);
      live.push_back({block, size, seed});
    } else if (action < 7) {
      Live& entry = live[random() % live.size()];
      const int32_t size = random() % 2000;
      entry.block = MemRealloc(entry.block, size);
      // Only the shorter of the old and new sizes has defined contents after a resize. The whole
      // block is then filled again so that later checks can cover the new size.
      ASSERT_TRUE(HasPattern(entry.block, std::min(size, entry.size), entry.seed)) << step;
      FillPattern(entry.block, size, entry.seed);
      entry.size = size;
    } else {
      const size_t index = random() % live.size();
      ASSERT_TRUE(HasPattern(live[index].block, live[index].size, live[index].seed)) << step;
      ASSERT_EQ(MemSize(live[index].block), live[index].size);
      MemFree(live[index].block);
      // The last entry fills the gap, as the order of the records does not matter.
      live[index] = live.back();
      live.pop_back();
    }
    if (step % 1000 == 0)
      for (int32_t i = 0; i < manager->heapCount; ++i)
        ExpectSoundHeap(static_cast<MemBlockHeap*>(manager->heaps[i]));
  }
  for (const Live& entry : live) {
    ASSERT_TRUE(HasPattern(entry.block, entry.size, entry.seed));
    MemFree(entry.block);
  }
  EXPECT_EQ(manager->heapCount, 0);
}

// The heap's search goes through its index of free blocks. This checks it against the search
// done the plain way, a walk over every header, on a copy of the heap: after each allocation or
// free both must hold the same blocks, rover and free count.
class PlainHeap {
 public:
  // Positions are kept as offsets from the region start because the copied bytes lie at another
  // address than the heap's own.
  explicit PlainHeap(const MemBlockHeap* heap)
      : bytes(heap->RegionStart(), heap->RegionEnd()),
        first(uint32_t(reinterpret_cast<char*>(heap->FirstBlock()) - heap->RegionStart())),
        end(uint32_t(reinterpret_cast<char*>(heap->EndMarker()) - heap->RegionStart())),
        rover(uint32_t(reinterpret_cast<char*>(heap->rover) - heap->RegionStart())),
        free(heap->free) {}

  // The offset of the block allocated, or 0 when the heap has no room.
  uint32_t Alloc(int32_t size) {
    // The need is not rounded, which relies on block sizes being multiples of four: size 5 needs
    // 17, and a block that passes has at least the 20 that Split takes.
    const uint32_t need = uint32_t(size) + 12;
    // Failing here leaves every header alone, whereas a failed Find may already have merged free
    // blocks. The comparison with the real heap sees that difference.
    if (free < int32_t(need)) return 0;
    const uint32_t block = Find(need);
    if (!block) return 0;
    Split(block, size);
    At(block)->flags = kBlockInUse;
    // Must come after Split, which settles the final size. Any leftover too small to split off is
    // counted as used.
    free -= int32_t(At(block)->size);
    rover = Next(block);
    return block;
  }

  // Merging has no test for the end of the heap. It relies on the end marker being flagged as in
  // use.
  void Free(uint32_t block) {
    At(block)->flags = 0;
    At(block)->padding = 0;
    free += int32_t(At(block)->size);
    rover = block;
    while (IsFree(After(block))) Merge(block, After(block));
  }

  void ExpectSameAs(const MemBlockHeap* heap, int step) const {
    ASSERT_EQ(uint32_t(reinterpret_cast<char*>(heap->rover) - heap->RegionStart()), rover) << step;
    ASSERT_EQ(heap->free, free) << step;
    // The sizes are compared before the walk moves on, so both heaps are stepped through at the
    // same offsets. The handle field is not compared.
    for (uint32_t block = first; block != end; block = After(block)) {
      const BlockHeader* real = reinterpret_cast<const BlockHeader*>(heap->RegionStart() + block);
      ASSERT_EQ(real->size, At(block)->size) << step << " at " << block;
      ASSERT_EQ(real->padding, At(block)->padding) << step << " at " << block;
      ASSERT_EQ(real->flags, At(block)->flags) << step << " at " << block;
    }
  }

 private:
  BlockHeader* At(uint32_t offset) const {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(bytes.data()) + offset);
  }
  uint32_t After(uint32_t block) const { return block + At(block)->size; }
  // Steps over the end marker back to the first block, so the search runs in a circle.
  uint32_t Next(uint32_t block) const { return After(block) == end ? first : After(block); }
  bool IsFree(uint32_t block) const { return !(At(block)->flags & kBlockInUse); }

  // Next-fit from the rover. A free block that is too small takes in one free follower at a time
  // and is tested again, so merging stops as soon as the request fits. Returns 0 when a full
  // circle finds nothing.
  uint32_t Find(uint32_t need) {
    // Kept in a local because Merge can move the rover during the search.
    const uint32_t start = rover;
    uint32_t block = start;
    for (;;) {
      if (IsFree(block)) {
        if (At(block)->size >= need) return block;
        const uint32_t following = After(block);
        if (IsFree(following)) {
          Merge(block, following);
          // The starting block has just been swallowed and is no longer a header, so the test at
          // the bottom of the loop could never meet it. The circle is complete and the answer must
          // be given here.
          if (following == start) return At(block)->size >= need ? block : 0;
          continue;
        }
      }
      block = Next(block);
      if (block == start) return 0;
    }
  }

  // The free count stays as it is, since the swallowed header was already counted as free. The
  // rover must not be left on a header that no longer exists.
  void Merge(uint32_t block, uint32_t following) {
    At(block)->padding = 0;
    At(block)->size += At(following)->size;
    if (rover == following) rover = block;
  }

  // The block must have room for the rounded size, as the subtraction is unsigned. With 224 bytes
  // and size 100, the capacity is 212, the block becomes 112 and the remaining 112, header
  // included, form a free block.
  void Split(uint32_t block, int32_t size) {
    const uint32_t rounded = (uint32_t(size) + 3) & ~3u;
    const uint32_t capacity = At(block)->size - 12;
    uint32_t result = capacity;
    if (capacity - rounded >= 12) {
      At(block)->size = rounded + 12;
      const uint32_t rest = After(block);
      *At(rest) = BlockHeader{nullptr, capacity - rounded, 0, 0};
      if (IsFree(After(rest))) Merge(rest, After(rest));
      result = rounded;
    }
    // Covers both rounding and leftover that was not split off, at most 3 + 8 = 11 bytes.
    At(block)->padding = uint16_t(result - uint32_t(size));
  }

  std::vector<char> bytes;
  uint32_t first, end, rover;
  int32_t free;
};

TEST_F(BlockHeapTest, SearchPicksWhatAWalkOverEveryHeaderPicks) {
  // It also occupies the first block for the whole test, so an offset of 0 can only mean that
  // there was no room.
  void* pinned = MemAlloc(4);  // keeps the heap alive whatever else is freed
  MemBlockHeap* heap = Heap(pinned);
  PlainHeap plain(heap);
  std::mt19937 random(3);
  std::vector<void*> live;
  for (int step = 0; step < 30000; ++step) {
    // Allocation is slightly more likely than freeing, so the number of live blocks drifts
    // upwards.
    if (live.empty() || random() % 100 < 52) {
      const int32_t size = (random() % 16 == 0) ? random() % 3000 : random() % 1000;
      // Calls the heap directly. Through MemAlloc the manager could turn to another heap when this
      // one is full, and the copy would no longer match.
      void* block = heap->AllocBlock(size);
      const uint32_t expected = plain.Alloc(size);
      ASSERT_EQ(block ? uint32_t(static_cast<char*>(block) - 12 - heap->RegionStart()) : 0u,
                expected)
          << step;
      if (block) live.push_back(block);
    } else {
      const size_t index = random() % live.size();
      plain.Free(uint32_t(static_cast<char*>(live[index]) - 12 - heap->RegionStart()));
      heap->Free(live[index]);
      live[index] = live.back();
      live.pop_back();
    }
    // A fatal assertion only leaves the function it is in, so this wrapper is needed to end the
    // test at the first difference.
    ASSERT_NO_FATAL_FAILURE(plain.ExpectSameAs(heap, step));
    if (step % 500 == 0) ExpectSoundHeap(heap);
  }
  EXPECT_EQ(manager->heapCount, 1);
}

}  // namespace
