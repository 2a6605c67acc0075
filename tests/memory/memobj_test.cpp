// The object heap: one requested size per heap, slots from a bitmap, and the checks on freeing.
#include "memtest.h"
#include "ubits.h"

#include <set>

namespace {

class ObjectHeapTest : public MemTest {
 protected:
  // The cast is unchecked, so pass only addresses that an object heap handed out; a block's
  // address would be read through the wrong type.
  MemObjectHeap* Heap(const void* object) const { return As<MemObjectHeap>(object); }
};

// Heaps are matched on the requested size, not on the rounded slot: 30 and 32 bytes both take
// 32-byte slots, but the padding (2 against 0) is kept once per heap and UsableSize depends on it.
TEST_F(ObjectHeapTest, EachRequestedSizeHasItsOwnHeap) {
  void* a = MemAllocObject(30);
  void* b = MemAllocObject(30);
  void* c = MemAllocObject(32);
  MemObjectHeap* heap30 = Heap(a);
  EXPECT_EQ(Heap(b), heap30);
  EXPECT_NE(Heap(c), heap30) << "a 30-byte heap does not serve 32-byte requests";
  EXPECT_EQ(heap30->slotSize, 32u);
  EXPECT_EQ(heap30->padding, 2u);
  EXPECT_EQ(heap30->UsableSize(a), 30);
  EXPECT_EQ(Heap(c)->padding, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 32);
  EXPECT_EQ(manager->heapCount, 2);
  for (void* object : {a, b, c}) MemFree(object);
  EXPECT_EQ(manager->heapCount, 0) << "each heap went with its last slot";
}

// Slot counts are rounded to 8 and bitmaps to 4 bytes; only real slots may ever be handed out.
TEST_F(ObjectHeapTest, HeapHandsOutExactlyItsSlots) {
  struct Case {
    int32_t size;
    int32_t slots;
    uint32_t bitmapSize;
  };
  // Slots are 131072 / (8 * slot size + 1), rounded up to a multiple of 8 and at least 8. For 30
  // bytes the slot is 32: 131072 / 257 = 510, so 512 slots and 64 bitmap bytes. For 2048 the
  // quotient 7 becomes 8, whose single bitmap byte is rounded up to 4.
  const Case cases[] = {
      {4, 3976, 500},  // 131072 / 33 = 3971 slots, rounded up to 3976
      {30, 512, 64},  {1000, 16, 4}, {2048, 8, 4}, {20000, 8, 4},  // too big for the formula
  };
  for (const Case& c : cases) {
    std::vector<void*> objects{MemAllocObject(c.size)};
    MemObjectHeap* heap = Heap(objects[0]);
    EXPECT_EQ(heap->SlotCount(), c.slots) << c.size;
    EXPECT_EQ(heap->bitmapSize, c.bitmapSize) << c.size;
    EXPECT_EQ(heap->regionSize, c.slots * heap->slotSize + c.bitmapSize + 36) << c.size;
    int32_t freeBits = 0;
    // Counts the whole bitmap, rounding included: 3976 slots need 497 bytes but get 500, and the
    // 24 bits left over must be clear or they would be handed out as slots past the end.
    for (uint32_t word = 0; word < heap->bitmapSize / 4; ++word)
      freeBits += CountBits(heap->Bitmap()[word]);
    EXPECT_EQ(freeBits, c.slots - 1) << "only real slots are marked free; " << c.size;
    std::set<void*> distinct(objects.begin(), objects.end());
    // Ends with the first request that a second heap serves; that piece joins objects so that it
    // is freed below, but not distinct, which counts this heap's slots only.
    while (manager->heapCount == 1) {
      objects.push_back(MemAllocObject(c.size));
      if (Heap(objects.back()) != heap) break;
      distinct.insert(objects.back());
      ASSERT_LE(static_cast<char*>(objects.back()) + heap->slotSize, heap->RegionEnd());
    }
    EXPECT_EQ(distinct.size(), size_t(c.slots)) << c.size;
    EXPECT_EQ(heap->free, 0);
    for (void* object : objects) MemFree(object);
    EXPECT_EQ(manager->heapCount, 0);
  }
}

// The hint is an index of 32-bit bitmap words: slot 5 lies in word 0 and slot 70 in word 2. With
// both taken again, the next free slot is 100, right after objects[99].
TEST_F(ObjectHeapTest, LowestFreeSlotIsTakenFirst) {
  std::vector<void*> objects;
  for (int i = 0; i < 100; ++i) objects.push_back(MemAllocObject(8));
  MemObjectHeap* heap = Heap(objects[0]);
  MemFree(objects[70]);
  MemFree(objects[5]);
  EXPECT_EQ(heap->hint, 0u);
  EXPECT_EQ(MemAllocObject(8), objects[5]);
  EXPECT_EQ(MemAllocObject(8), objects[70]);
  EXPECT_EQ(heap->hint, 2u);
  EXPECT_EQ(MemAllocObject(8), static_cast<char*>(objects[99]) + 8);
  EXPECT_EQ(heap->IsFree(objects[5]), 0);
  EXPECT_EQ(heap->IsFree(static_cast<char*>(objects[99]) + 16), 1);
}

TEST_F(ObjectHeapTest, FreeAndResizeChecks) {
  void* object = MemAllocObject(24);
  // Keeps the heap alive once object is freed, so that the later calls on object still reach the
  // heap's own checks.
  void* keep = MemAllocObject(24);
  MemObjectHeap* heap = Heap(object);
  EXPECT_EQ(RaisedBy([&] { MemFree(static_cast<char*>(object) + 4); }),
            (Raised{1008, ".\\memobj"}));
  // The bitmap lies inside the region, so the heap is found, but the address is not a slot.
  EXPECT_EQ(RaisedBy([&] { MemFree(heap->Bitmap()); }), (Raised{1008, ".\\memobj"}));
  EXPECT_EQ(RaisedBy([&] { MemRealloc(object, 24); }), (Raised{1008, ".\\memobj"}));
  EXPECT_EQ(IsHeapBlock(object), 1);
  EXPECT_EQ(IsHeapBlock(static_cast<char*>(object) + 4), 0);
  EXPECT_EQ(IsHeapBlock(heap->Bitmap()), 0);
  EXPECT_EQ(MemSize(object), 24);
  EXPECT_EQ(RaisedBy([&] { MemSize(static_cast<char*>(object) + 4); }),
            (Raised{1008, ".\\memobj"}));
  MemFree(object);
  // A free slot raises 1064 here, unlike the 1008 for an address that starts no slot; MemSize
  // answers 1008 for both.
  EXPECT_EQ(RaisedBy([&] { MemFree(object); }), (Raised{1064, ".\\memobj"}));
  EXPECT_EQ(RaisedBy([&] { MemDuplicate(object); }), (Raised{1064, ".\\memobj"}));
  EXPECT_EQ(RaisedBy([&] { MemSize(object); }), (Raised{1008, ".\\memobj"}));
  EXPECT_EQ(manager->heapCount, 1);
  MemFree(keep);
}

TEST_F(ObjectHeapTest, DuplicateCopiesIntoANewSlotOfTheSameSize) {
  void* object = MemAllocObject(30);
  FillPattern(object, 30, 2);
  void* copy = MemDuplicate(object);
  ASSERT_NE(copy, object);
  EXPECT_EQ(Heap(copy), Heap(object));
  EXPECT_TRUE(HasPattern(copy, 30, 2));
  MemFree(copy);
  MemFree(object);
}

}  // namespace
