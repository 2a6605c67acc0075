// The handle heap: handles that stay valid while their blocks move, compaction around locked
// blocks, and the handle cells.
#include "memtest.h"

#include <algorithm>
#include <random>

namespace {

class HandleHeapTest : public MemTest {
 protected:
  MemHandleHeap* Heap(MemHandle handle) const { return As<MemHandleHeap>(*handle); }

  MemHandle Filled(int32_t size, uint8_t seed) {
    MemHandle handle = MemAllocHandle(size);
    FillPattern(*handle, size, seed);
    return handle;
  }
};

TEST_F(HandleHeapTest, HandleBlockNamesItsCell) {
  MemHandle handle = MemAllocHandle(50);
  BlockHeader* block = HeaderOf(*handle);
  EXPECT_EQ(block->handle, handle);
  EXPECT_EQ(block->flags, kBlockInUse);
  EXPECT_EQ(MemHandleSize(handle), 50);
  EXPECT_EQ(IsHandle(handle), 1);
  EXPECT_EQ(IsHeapBlock(*handle), 1);

  // The cell lies in a flagged block of a block heap (of whichever manager made it first, as
  // the free list of cells is process-wide), and that block is never given back.
  MemMgr* owner = manager->FindHeap(handle) ? manager : static_cast<MemMgr*>(previous);
  MemBlockHeap* cells = static_cast<MemBlockHeap*>(owner->FindHeap(handle));
  ASSERT_NE(cells, nullptr);
  EXPECT_NE(static_cast<MemHeap*>(cells), HeapOf(*handle));
  BlockHeader* cellBlock = cells->FirstBlock();
  while (reinterpret_cast<char*>(MemBlockHeap::Following(cellBlock)) <=
         reinterpret_cast<char*>(handle))
    cellBlock = MemBlockHeap::Following(cellBlock);
  EXPECT_EQ(cellBlock->flags, kBlockInUse | kBlockCells);
  EXPECT_EQ(MemSize(DataOf(cellBlock)), 1024);
  EXPECT_EQ(RaisedBy([&] { cells->Free(DataOf(cellBlock)); }), (Raised{1008, ".\\memblkh"}));
  MemFreeHandle(handle);
}

TEST_F(HandleHeapTest, FreeingTheLastHandleDestroysItsHeap) {
  MemHandle handle = MemAllocHandle(10);
  MemHeap* heap = Heap(handle);
  EXPECT_EQ(manager->lastHandleHeap, heap);
  MemFreeHandle(handle);
  EXPECT_EQ(manager->FindHeap(heap), nullptr);
  EXPECT_EQ(manager->lastHandleHeap, nullptr);
  EXPECT_EQ(RaisedBy([] { MemFreeHandle(nullptr); }), kNone);
  void* empty = nullptr;
  EXPECT_EQ(RaisedBy([&] { MemFreeHandle(&empty); }), kNone);
}

// A handle block is freed as a block heap frees a block, so it reports the same errors.
TEST_F(HandleHeapTest, FreeingAHandleBlockTwiceIsRefused) {
  MemHandle handle = MemAllocHandle(40);
  MemHandle keep = MemAllocHandle(40);
  MemHandleHeap* heap = Heap(handle);
  void* data = *handle;
  heap->Free(data);
  EXPECT_EQ(heap->IsFree(data), 1);
  EXPECT_EQ(RaisedBy([&] { heap->Free(data); }), (Raised{1064, ".\\memblkh"}));
  EXPECT_EQ(RaisedBy([&] { heap->Free(static_cast<char*>(*keep) + 2); }),
            (Raised{1008, ".\\memblkh"}));
  ExpectSoundHeap(heap);
  MemFreeHandle(keep);
}

// Regression: a freed handle's cell is back on the free list and holds the next free cell.
// MemLock through it set a bit in the neighbouring cell, and a later MemAllocHandle answered a
// wild cell. Now every handle function refuses it, and the cells handed out stay sound.
TEST_F(HandleHeapTest, FreedHandleIsRefusedByEveryHandleFunction) {
  MemHandle keep = Filled(40, 3);
  MemHandle freed = MemAllocHandle(40);
  MemFreeHandle(freed);
  const struct {
    const char* name;
    std::function<void()> call;
    Raised raised;
  } calls[] = {
      {"MemLock", [&] { MemLock(freed); }, {1008, ".\\umem"}},
      {"MemUnlock", [&] { MemUnlock(freed); }, {1008, ".\\umem"}},
      {"MemIsLocked", [&] { MemIsLocked(freed); }, {1008, ".\\umem"}},
      {"MemHandleSize", [&] { MemHandleSize(freed); }, {1008, ".\\umem"}},
      {"MemFreeHandle", [&] { MemFreeHandle(freed); }, {1064, ".\\umem"}},
      {"MemReallocHandle", [&] { MemReallocHandle(freed, 80); }, {1064, ".\\umem"}},
  };
  for (const auto& c : calls) EXPECT_EQ(RaisedBy(c.call), c.raised) << c.name;
  EXPECT_EQ(IsHandle(freed), 0);

  // More handles than one block of cells holds: each is a cell of its own that its block names.
  std::vector<MemHandle> handles;
  for (int i = 0; i < 600; ++i) {
    MemHandle handle = MemAllocHandle(8);
    ASSERT_EQ(HeaderOf(*handle)->handle, handle) << i;
    EXPECT_EQ(MemHandleSize(handle), 8) << i;
    handles.push_back(handle);
  }
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
  EXPECT_TRUE(HasPattern(*keep, 40, 3));
  EXPECT_EQ(MemIsLocked(keep), 0);
  for (MemHandle handle : handles) MemFreeHandle(handle);
  ExpectSoundHeap(Heap(keep));
  MemFreeHandle(keep);
}

// A cell is a handle only when the block it leads to names it: a copy of a handle's contents,
// or the address of a plain block, leads to a block that names another cell or none.
TEST_F(HandleHeapTest, CellsThatTheirBlockDoesNotNameAreRefused) {
  MemHandle handle = Filled(40, 4);
  void* block = MemAlloc(40);
  void* copyOfContents = *handle;
  void* plainBlock = block;
  for (MemHandle cell : {MemHandle(&copyOfContents), MemHandle(&plainBlock)}) {
    EXPECT_EQ(RaisedBy([&] { MemLock(cell); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemHandleSize(cell); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemFreeHandle(cell); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemReallocHandle(cell, 8); }), (Raised{1008, ".\\umem"}));
  }
  EXPECT_EQ(MemIsLocked(handle), 0);
  EXPECT_EQ(MemSize(block), 40);
  EXPECT_TRUE(HasPattern(*handle, 40, 4));
  MemFree(block);
  MemFreeHandle(handle);
}

TEST_F(HandleHeapTest, HandleKeepsItsValueWhenTheBlockMoves) {
  MemHandle handle = Filled(100, 4);
  MemHandle blocker = Filled(100, 5);
  void* before = *handle;
  EXPECT_EQ(MemReallocHandle(handle, 5000), handle);
  EXPECT_NE(*handle, before);
  EXPECT_EQ(HeaderOf(*handle)->handle, handle);
  EXPECT_EQ(MemHandleSize(handle), 5000);
  EXPECT_TRUE(HasPattern(*handle, 100, 4));
  EXPECT_EQ(IsHandle(handle), 1);
  EXPECT_TRUE(HasPattern(*blocker, 100, 5));
  ExpectSoundHeap(Heap(handle));
  // Growing in place and shrinking keep the address.
  void* now = *handle;
  EXPECT_EQ(MemReallocHandle(handle, 5200), handle);
  EXPECT_EQ(*handle, now);
  EXPECT_EQ(MemReallocHandle(handle, 30), handle);
  EXPECT_EQ(*handle, now);
  EXPECT_EQ(MemHandleSize(handle), 30);
  MemFreeHandle(handle);
  MemFreeHandle(blocker);
}

TEST_F(HandleHeapTest, LockedBlockThatWouldHaveToMoveCannotGrow) {
  MemHandle handle = Filled(98, 1);
  MemHandle blocker = Filled(100, 2);
  void* address = MemLock(handle);
  EXPECT_EQ(address, *handle);
  EXPECT_EQ(MemIsLocked(handle), 1);
  EXPECT_EQ(RaisedBy([&] { MemReallocHandle(handle, 5000); }), (Raised{1065, ".\\memblkh"}));
  EXPECT_EQ(*handle, address);
  EXPECT_EQ(MemHandleSize(handle), 98) << "a failed resize leaves the size as it was";
  EXPECT_EQ(MemReallocHandle(handle, 60), handle) << "shrinking needs no move";
  MemUnlock(handle);
  EXPECT_EQ(MemIsLocked(handle), 0);
  EXPECT_EQ(MemReallocHandle(handle, 5000), handle);
  EXPECT_NE(*handle, address);
  MemFreeHandle(handle);
  MemFreeHandle(blocker);
}

// Two handle blocks, the first freed: compaction slides the second into its place, whatever
// the relation of their sizes, and its cell follows it.
TEST_F(HandleHeapTest, CompactionSlidesABlockIntoTheHoleBeforeIt) {
  struct Case {
    int32_t holeSize, blockSize;
  };
  const Case cases[] = {{1000, 100}, {100, 100}, {100, 1000}, {104, 100}, {112, 100}, {98, 97}};
  for (const Case& c : cases) {
    MemHandle hole = MemAllocHandle(c.holeSize);
    MemHandle moved = Filled(c.blockSize, 8);
    MemHandle locked = Filled(40, 9);
    MemLock(locked);
    MemHandleHeap* heap = Heap(hole);
    void* holeAddress = *hole;
    void* lockedAddress = *locked;
    MemFreeHandle(hole);

    EXPECT_EQ(heap->Compact(12), 1);
    EXPECT_EQ(*moved, holeAddress) << c.holeSize << "," << c.blockSize;
    EXPECT_EQ(HeaderOf(*moved)->handle, moved);
    EXPECT_EQ(MemHandleSize(moved), c.blockSize);
    EXPECT_TRUE(HasPattern(*moved, c.blockSize, 8)) << c.holeSize << "," << c.blockSize;
    EXPECT_EQ(*locked, lockedAddress);
    ExpectSoundHeap(heap);
    // Whatever came free lies in one block right before the locked one.
    BlockHeader* gap = MemBlockHeap::Following(HeaderOf(*moved));
    EXPECT_EQ(gap->flags, 0);
    EXPECT_EQ(MemBlockHeap::Following(gap), HeaderOf(lockedAddress));
    MemFreeHandle(moved);
    MemFreeHandle(locked);
  }
}

TEST_F(HandleHeapTest, CompactionLeavesLockedBlocksAndMovesTheOthersDown) {
  std::vector<MemHandle> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(Filled(500 + 40 * i, uint8_t(i)));
  MemHandleHeap* heap = Heap(handles[0]);
  std::vector<void*> before;
  for (MemHandle handle : handles) before.push_back(*handle);
  MemLock(handles[3]);
  MemLock(handles[6]);
  MemFreeHandle(handles[1]);
  MemFreeHandle(handles[4]);
  MemFreeHandle(handles[5]);

  const int32_t freeBefore = heap->free;
  EXPECT_EQ(heap->Compact(12), 1);
  EXPECT_EQ(*handles[0], before[0]) << "nothing to slide into";
  EXPECT_EQ(*handles[2], before[1]);
  EXPECT_EQ(*handles[3], before[3]);
  EXPECT_EQ(*handles[6], before[6]);
  EXPECT_EQ(*handles[7], before[7]) << "a locked block precedes it";
  for (int i : {0, 2, 3, 6, 7}) {
    EXPECT_TRUE(HasPattern(*handles[i], 500 + 40 * i, uint8_t(i))) << i;
    EXPECT_EQ(HeaderOf(*handles[i])->handle, handles[i]) << i;
  }
  EXPECT_EQ(heap->free, freeBefore);
  ExpectSoundHeap(heap);
  // The rover sits on the largest free block: the tail of the heap.
  EXPECT_EQ(MemBlockHeap::Following(heap->rover), heap->EndMarker());
  EXPECT_EQ(RaisedBy([&] { heap->Compact(0); }), (Raised{1008, ".\\memhnd"}));
}

TEST_F(HandleHeapTest, AllocationCompactsBeforeTakingANewHeap) {
  std::vector<MemHandle> handles;
  MemHandle first = Filled(1000, 0);
  MemHandleHeap* heap = Heap(first);
  handles.push_back(first);
  while (heap->free >= 1012) handles.push_back(Filled(1000, uint8_t(handles.size())));
  for (size_t i = 0; i < handles.size(); i += 2) MemFreeHandle(handles[i]);
  ASSERT_GE(heap->free, 5012);

  MemHandle big = MemAllocHandle(5000);
  EXPECT_EQ(Heap(big), heap);
  for (size_t i = 1; i < handles.size(); i += 2)
    EXPECT_TRUE(HasPattern(*handles[i], 1000, uint8_t(i))) << i;
  ExpectSoundHeap(heap);
}

TEST_F(HandleHeapTest, DuplicateGivesANewHandleAndRestoresTheLock) {
  MemHandle handle = Filled(300, 6);
  MemLock(handle);
  MemHandle copy = static_cast<MemHandle>(MemDuplicate(*handle));
  ASSERT_NE(copy, handle);
  EXPECT_EQ(IsHandle(copy), 1);
  EXPECT_EQ(MemHandleSize(copy), 300);
  EXPECT_TRUE(HasPattern(*copy, 300, 6));
  EXPECT_EQ(MemIsLocked(handle), 1);
  EXPECT_EQ(MemIsLocked(copy), 0);
  MemUnlock(handle);
  MemHandle again = static_cast<MemHandle>(MemDuplicate(*handle));
  EXPECT_EQ(MemIsLocked(handle), 0);
  MemFreeHandle(again);
  MemFreeHandle(copy);
  MemFreeHandle(handle);
}

TEST_F(HandleHeapTest, IsHandleRefusesWhatIsNoHandle) {
  MemHandle handle = MemAllocHandle(20);
  void* block = MemAlloc(20);
  void* onStack = block;
  void* nowhere = reinterpret_cast<void*>(0x10);
  EXPECT_EQ(IsHandle(handle), 1);
  EXPECT_EQ(IsHandle(nullptr), 0);
  EXPECT_EQ(IsHandle(&onStack), 0);
  EXPECT_EQ(IsHandle(static_cast<MemHandle>(block)), 0);
  EXPECT_EQ(IsHandle(&nowhere), 0);
  MemFree(block);
  MemFreeHandle(handle);
}

TEST_F(HandleHeapTest, NullHandlesAreBadArguments) {
  void* empty = nullptr;
  for (MemHandle handle : {MemHandle(nullptr), MemHandle(&empty)}) {
    EXPECT_EQ(RaisedBy([&] { MemLock(handle); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemUnlock(handle); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemIsLocked(handle); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemHandleSize(handle); }), (Raised{1008, ".\\umem"}));
    EXPECT_EQ(RaisedBy([&] { MemReallocHandle(handle, 4); }), (Raised{1008, ".\\umem"}));
  }
  EXPECT_EQ(RaisedBy([] { ReturnHandleCell(nullptr); }), (Raised{1008, ".\\memhnd"}));
}

// Random handle traffic with locks: contents and cells must survive every compaction and move.
TEST_F(HandleHeapTest, RandomChurnWithLocksKeepsContents) {
  struct Live {
    MemHandle handle;
    int32_t size;
    uint8_t seed;
  };
  std::mt19937 random(11);
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    const int action = random() % 10;
    if (live.empty() || action < 4) {
      const int32_t size = random() % 3000;
      const uint8_t seed = uint8_t(random());
      live.push_back({Filled(size, seed), size, seed});
    } else if (action < 6) {
      Live& entry = live[random() % live.size()];
      if (MemIsLocked(entry.handle))
        MemUnlock(entry.handle);
      else if (random() % 4 == 0)
        MemLock(entry.handle);
    } else if (action < 8) {
      Live& entry = live[random() % live.size()];
      if (MemIsLocked(entry.handle)) continue;
      const int32_t size = random() % 4000;
      ASSERT_EQ(MemReallocHandle(entry.handle, size), entry.handle);
      ASSERT_TRUE(HasPattern(*entry.handle, std::min(size, entry.size), entry.seed)) << step;
      FillPattern(*entry.handle, size, entry.seed);
      entry.size = size;
    } else {
      const size_t index = random() % live.size();
      ASSERT_TRUE(HasPattern(*live[index].handle, live[index].size, live[index].seed)) << step;
      MemFreeHandle(live[index].handle);
      live[index] = live.back();
      live.pop_back();
    }
    if (step % 1000 == 0)
      for (int32_t i = 0; i < manager->heapCount; ++i)
        ExpectSoundHeap(static_cast<MemBlockHeap*>(manager->heaps[i]));
  }
  for (const Live& entry : live) {
    ASSERT_TRUE(HasPattern(*entry.handle, entry.size, entry.seed));
    ASSERT_EQ(IsHandle(entry.handle), 1);
  }
}

}  // namespace
