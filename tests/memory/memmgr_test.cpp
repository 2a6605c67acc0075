// The memory manager: the ring and sorted table of heaps, heap lifetime, the last-heap fields,
// the heap limit and the exit handling.
#include "memtest.h"

#include <algorithm>

namespace {

// A heap that records which manager stood in slot 0 while it was destroyed.
class ProbeHeap : public MemHeap {
 public:
  ProbeHeap(MemMgr* manager, uint32_t size) : MemHeap(manager, size) {}
  void Dispose(uint32_t flags) override {
    slotDuringDisposal = GetService(kSlotMemoryManager);
    MemHeap::Dispose(flags);
  }
  void* AllocObject(int32_t) override { return nullptr; }
  void* AllocBlock(int32_t) override { return nullptr; }
  void** AllocHandle(int32_t) override { return nullptr; }
  void Free(void*) override {}
  int32_t UsableSize(void*) override { return 0; }
  void* Realloc(void*, int32_t, MemAllocFunc) override { return nullptr; }
  void* Duplicate(void*) override { return nullptr; }
  int32_t IsFree(void*) override { return 0; }
  int32_t IsValid(void*) override { return 0; }
  int32_t Compact(int32_t) override { return 0; }

  static void* slotDuringDisposal;
};
void* ProbeHeap::slotDuringDisposal;

TEST_F(MemTest, FreeingTheLastBlockDestroysTheHeap) {
  void* block = MemAlloc(100);
  ASSERT_EQ(manager->heapCount, 1);
  MemHeap* heap = manager->heaps[0];
  EXPECT_EQ(manager->ring, heap);
  EXPECT_EQ(manager->lastBlockHeap, heap);
  EXPECT_EQ(HeapOf(block), heap);

  MemFree(block);
  EXPECT_EQ(manager->heapCount, 0);
  EXPECT_EQ(manager->ring, nullptr);
  EXPECT_EQ(manager->lastBlockHeap, nullptr);
}

TEST_F(MemTest, DestroyedHeapLeavesRingAndTableAndNextRequestStartsAtRingEntry) {
  void* small = MemAlloc(100);
  MemHeap* first = HeapOf(small);
  void* big = MemAlloc(200000);  // cannot fit the first heap: a heap sized for it
  MemHeap* second = HeapOf(big);
  ASSERT_NE(first, second);
  EXPECT_EQ(second->regionSize, 200000u + 56u);
  EXPECT_EQ(manager->lastBlockHeap, second);
  EXPECT_EQ(manager->ring, second);

  MemFree(big);
  EXPECT_EQ(manager->heapCount, 1);
  EXPECT_EQ(manager->heaps[0], first);
  EXPECT_EQ(manager->lastBlockHeap, nullptr);
  EXPECT_EQ(Ring(), std::vector<MemHeap*>{first});

  void* next = MemAlloc(50);
  EXPECT_EQ(HeapOf(next), first);
  EXPECT_EQ(manager->lastBlockHeap, first);
  MemFree(next);
  MemFree(small);
}

TEST_F(MemTest, HeapsAreSortedByAddressAndFoundByAnyAddressInTheirRegion) {
  // Every object size gets a heap of its own, so this makes eight heaps.
  std::vector<void*> objects;
  for (int32_t size = 4; size <= 32; size += 4) objects.push_back(MemAllocObject(size));
  ASSERT_EQ(manager->heapCount, 8);
  EXPECT_EQ(Ring().size(), 8u);
  EXPECT_TRUE(std::is_sorted(manager->heaps, manager->heaps + 8));

  for (int32_t i = 0; i < manager->heapCount; ++i) {
    MemHeap* heap = manager->heaps[i];
    int32_t position = -1;
    EXPECT_EQ(manager->FindHeap(heap->RegionStart(), &position), heap) << i;
    EXPECT_EQ(position, i);
    EXPECT_EQ(manager->FindHeap(heap->RegionEnd() - 1), heap) << i;
    MemHeap* beyond = manager->FindHeap(heap->RegionEnd(), &position);
    EXPECT_NE(beyond, heap) << i;
    if (!beyond) {
      EXPECT_EQ(position, i + 1) << i;
    }
  }
  int32_t onStack = 0;
  EXPECT_EQ(manager->FindHeapChecked(&onStack, 0), nullptr);
  EXPECT_EQ(RaisedBy([&] { manager->FindHeapChecked(&onStack, 1); }), (Raised{1056, ".\\memmgr"}));
  for (void* object : objects) MemFree(object);
}

TEST_F(MemTest, EachKindStartsAtTheHeapThatServedItLast) {
  void* block = MemAlloc(64);
  void* object = MemAllocObject(64);
  MemHandle handle = MemAllocHandle(64);
  const int32_t heaps = manager->heapCount;  // one heap of each kind
  EXPECT_EQ(heaps, 3);
  EXPECT_EQ(HeapOf(MemAlloc(64)), HeapOf(block));
  EXPECT_EQ(HeapOf(MemAllocObject(64)), HeapOf(object));
  EXPECT_EQ(HeapOf(*MemAllocHandle(64)), HeapOf(*handle));
  EXPECT_EQ(manager->heapCount, heaps);
  EXPECT_EQ(manager->lastBlockHeap, HeapOf(block));
  EXPECT_EQ(manager->lastObjectHeap, HeapOf(object));
  EXPECT_EQ(manager->lastHandleHeap, HeapOf(*handle));
}

// With two heaps of a kind that can both serve, and the ring entry moved to the one that did not
// serve last, a request still goes to the one that did.
TEST_F(MemTest, EachKindStartsAtTheHeapThatServedItLastOfTwo) {
  const auto expectLastServes = [&](const char* kind, MemHeap* other, MemHeap* last,
                                    MemHeap* MemMgr::* lastField,
                                    const std::function<const void*()>& request) {
    ASSERT_NE(other, last) << kind;
    ASSERT_EQ(manager->*lastField, last) << kind;
    manager->ring = other;
    EXPECT_EQ(HeapOf(request()), last) << kind;
    EXPECT_EQ(manager->*lastField, last) << kind;
  };
  // Blocks and handles: the second big request does not fit the first heap; both keep room.
  void* firstBlock = MemAlloc(100000);
  void* secondBlock = MemAlloc(100000);
  expectLastServes("block", HeapOf(firstBlock), HeapOf(secondBlock), &MemMgr::lastBlockHeap,
                   [] { return MemAlloc(100); });
  MemHandle firstHandle = MemAllocHandle(100000);
  MemHandle secondHandle = MemAllocHandle(100000);
  expectLastServes("handle", HeapOf(*firstHandle), HeapOf(*secondHandle), &MemMgr::lastHandleHeap,
                   [] { return *MemAllocHandle(100); });
  // Objects: a heap of 2 KB slots holds eight; the ninth opens a second heap, then a slot of the
  // first comes free.
  std::vector<void*> objects;
  for (int i = 0; i < 9; ++i) objects.push_back(MemAllocObject(2048));
  MemFree(objects[0]);
  expectLastServes("object", HeapOf(objects[1]), HeapOf(objects[8]), &MemMgr::lastObjectHeap,
                   [] { return MemAllocObject(2048); });
}

// The manager's slots, called through its virtual table by number.
TEST(MemSlots, ManagerSlotsAreAllocObjectAllocBlockAllocHandle) {
  struct RecordingMgr : MemMgr {
    void* AllocObject(int32_t) override { return Answer(0); }
    void* AllocBlock(int32_t) override { return Answer(1); }
    void** AllocHandle(int32_t) override { return static_cast<void**>(Answer(2)); }
    void* Answer(int slot) {
      answered = slot;
      return nullptr;
    }
    int answered = -1;
  };
  void* storage = std::malloc(sizeof(RecordingMgr));
  RecordingMgr* recorder = new (storage) RecordingMgr();
  typedef void*(QV_THISCALL * AllocSlot)(void* self, int32_t size);
  void* const* table = *reinterpret_cast<void* const* const*>(recorder);
  for (int slot = 0; slot < 3; ++slot) {
    reinterpret_cast<AllocSlot>(table[slot])(recorder, 8);
    EXPECT_EQ(recorder->answered, slot);
  }
  std::free(storage);
}

TEST_F(MemTest, HeapSlotsAreInTheirOrder) {
  struct RecordingHeap : MemHeap {
    RecordingHeap(MemMgr* manager, uint32_t size) : MemHeap(manager, size) {}
    void Dispose(uint32_t flags) override {
      answered = 0;
      MemHeap::Dispose(flags);
    }
    void* AllocObject(int32_t) override { return Answer(1); }
    void* AllocBlock(int32_t) override { return Answer(2); }
    void** AllocHandle(int32_t) override { return static_cast<void**>(Answer(3)); }
    void Free(void*) override { Answer(4); }
    int32_t UsableSize(void*) override { return Answer(5) ? 0 : 5; }
    void* Realloc(void*, int32_t, MemAllocFunc) override { return Answer(6); }
    void* Duplicate(void*) override { return Answer(7); }
    int32_t IsFree(void*) override { return Answer(8) ? 0 : 8; }
    int32_t IsValid(void*) override { return Answer(9) ? 0 : 9; }
    int32_t Compact(int32_t) override { return Answer(10) ? 0 : 10; }
    void* Answer(int slot) {
      answered = slot;
      return nullptr;
    }
    int answered = -1;
  };
  RecordingHeap* heap = new (MemHeap::AllocRegion(4096)) RecordingHeap(manager, 4096);
  void* const* table = *reinterpret_cast<void* const* const*>(heap);
  typedef void*(QV_THISCALL * SizeSlot)(void*, int32_t);
  typedef void*(QV_THISCALL * AddressSlot)(void*, void*);
  typedef void*(QV_THISCALL * ReallocSlot)(void*, void*, int32_t, MemAllocFunc);
  typedef void(QV_THISCALL * FlagSlot)(void*, uint32_t);
  const auto expectAnswer = [&](int slot, const std::function<void()>& call) {
    heap->answered = -1;
    call();
    EXPECT_EQ(heap->answered, slot);
  };
  for (int slot : {1, 2, 3, 10})
    expectAnswer(slot, [&] { reinterpret_cast<SizeSlot>(table[slot])(heap, 8); });
  for (int slot : {4, 5, 7, 8, 9})
    expectAnswer(slot, [&] { reinterpret_cast<AddressSlot>(table[slot])(heap, nullptr); });
  expectAnswer(6, [&] { reinterpret_cast<ReallocSlot>(table[6])(heap, nullptr, 8, nullptr); });
  expectAnswer(0, [&] { reinterpret_cast<FlagSlot>(table[0])(heap, 1); });
  EXPECT_EQ(manager->heapCount, 0);
}

TEST_F(MemTest, AddAndRemoveHeapRules) {
  EXPECT_EQ(RaisedBy([&] { manager->AddHeap(nullptr); }), (Raised{1008, ".\\memmgr"}));
  void* block = MemAlloc(8);
  MemHeap* heap = HeapOf(block);
  manager->AddHeap(heap);  // already listed: nothing changes
  EXPECT_EQ(manager->heapCount, 1);
  EXPECT_EQ(heap->next, heap);
  MemFree(block);
  manager->RemoveHeap(heap);  // no longer listed: nothing changes
  EXPECT_EQ(manager->heapCount, 0);

  alignas(ProbeHeap) char storage[sizeof(ProbeHeap)];
  EXPECT_EQ(RaisedBy([&] { new (storage) ProbeHeap(manager, 0); }), (Raised{1008, ".\\memheap"}));
  EXPECT_EQ(manager->heapCount, 0);
}

TEST_F(MemTest, ObjectOfZeroBytesIsRefused) {
  EXPECT_EQ(RaisedBy([] { MemAllocObject(0); }), (Raised{1008, ".\\memmgr"}));
  EXPECT_EQ(manager->heapCount, 0);
}

// 8192 object heaps of eight 2 KB slots each: about 130 MB of regions.
TEST_F(MemTest, HeapLimitIs8192) {
  const int32_t size = 2048;
  std::vector<void*> objects;
  while (manager->heapCount < MemMgr::kMaxHeaps) objects.push_back(MemAllocObject(size));
  while (objects.size() % 8 != 0) objects.push_back(MemAllocObject(size));  // fill the last one
  EXPECT_EQ(objects.size(), size_t(8 * MemMgr::kMaxHeaps));
  EXPECT_TRUE(std::is_sorted(manager->heaps, manager->heaps + manager->heapCount));

  EXPECT_EQ(RaisedBy([] { MemAllocObject(size); }), (Raised{1058, ".\\memmgr"}));
  EXPECT_EQ(RaisedBy([] { MemAlloc(10); }), (Raised{1058, ".\\memmgr"}));
  EXPECT_EQ(manager->heapCount, MemMgr::kMaxHeaps);

  // With one heap gone there is room again.
  MemHeap* gone = HeapOf(objects[0]);
  for (size_t i = 0; i < 8; ++i) MemFree(objects[i]);
  EXPECT_EQ(manager->FindHeap(gone), nullptr);
  void* block = MemAlloc(10);
  EXPECT_EQ(manager->heapCount, MemMgr::kMaxHeaps);
  MemFree(block);
}

// The process-wide manager stays in slot 0 here: the exit handling of another manager puts that
// manager in slot 0 while its heaps go, then puts the process-wide one back.
TEST(MemExit, DestroysEveryHeapWithItsManagerInSlotZero) {
  void* const processWide = GetService(kSlotMemoryManager);
  ASSERT_EQ(processWide, GetMemMgr());
  void* storage = std::malloc(sizeof(MemMgr));
  MemMgr* local = new (storage) MemMgr();

  std::vector<void*> pieces = {local->AllocBlock(100), local->AllocBlock(300000),
                               local->AllocObject(24), local->AllocObject(40)};
  new (MemHeap::AllocRegion(4096)) ProbeHeap(local, 4096);
  ASSERT_EQ(local->heapCount, 5);

  local->DestroyHeaps();
  EXPECT_EQ(local->heapCount, 0);
  EXPECT_EQ(local->ring, nullptr);
  EXPECT_EQ(local->lastBlockHeap, nullptr);
  EXPECT_EQ(local->lastObjectHeap, nullptr);
  EXPECT_EQ(ProbeHeap::slotDuringDisposal, local);
  EXPECT_EQ(GetService(kSlotMemoryManager), processWide);
  std::free(storage);
}

}  // namespace
