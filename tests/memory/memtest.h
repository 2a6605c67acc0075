// Shared helpers of the memory tests: a private manager standing in slot 0, heap inspection
// through the manager's fields, and the error that a piece of code raised.
#pragma once

#include "memblkh.h"
#include "memhnd.h"
#include "memmgr.h"
#include "memobj.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "umem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// The code and module text of the error that `body` raised (code 0 when it raised none).
struct Raised {
  int32_t code;
  std::string module;
};

inline Raised RaisedBy(const std::function<void()>& body) {
  const CaughtError caught = Caught(body);
  return Raised{caught.code, caught.module};
}

inline bool operator==(const Raised& raised, const Raised& expected) {
  return raised.code == expected.code && raised.module == expected.module;
}
inline std::ostream& operator<<(std::ostream& out, const Raised& raised) {
  return out << raised.code << " from \"" << raised.module << "\"";
}

// Every test starts with an empty manager of its own in slot 0, so the memory functions reach
// it and heap counts are exact; its heaps are destroyed by its exit handling afterwards.
class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::malloc(sizeof(MemMgr));
    manager = new (storage) MemMgr();
    previous = GetService(kSlotMemoryManager);
    SetService(kSlotMemoryManager, nullptr);
    SetService(kSlotMemoryManager, manager);
  }

  void TearDown() override {
    manager->DestroyHeaps();
    EXPECT_EQ(manager->heapCount, 0);
    SetService(kSlotMemoryManager, nullptr);
    SetService(kSlotMemoryManager, previous);
    std::free(storage);
  }

  MemHeap* HeapOf(const void* address) const { return manager->FindHeap(address); }

  template <typename Heap>
  Heap* As(const void* address) const {
    return static_cast<Heap*>(manager->FindHeap(address));
  }

  // The heaps in ring order, starting at the ring entry.
  std::vector<MemHeap*> Ring() const {
    std::vector<MemHeap*> heaps;
    if (MemHeap* heap = manager->ring) {
      do {
        heaps.push_back(heap);
        heap = heap->next;
      } while (heap != manager->ring && heaps.size() <= size_t(manager->heapCount));
    }
    return heaps;
  }

  MemMgr* manager = nullptr;
  void* storage = nullptr;
  void* previous = nullptr;
};

// Walks a block or handle heap and checks what every operation must preserve: blocks back to
// back up to the end marker, well-formed headers, the free count equal to the free blocks'
// bytes, the rover on a block, every handle block's cell pointing at its data, and the index
// marking exactly the free blocks, the mergeable ones and the large ones, and where every block
// starts.
inline void ExpectSoundHeap(const MemBlockHeap* heap) {
  int64_t freeBytes = 0;
  int32_t marks[MemBlockHeap::kMarkCount] = {};
  int32_t blocks = 0;
  bool roverFound = false;
  BlockHeader* block = heap->FirstBlock();
  while (block != heap->EndMarker()) {
    EXPECT_TRUE(heap->IsBlockStart(block)) << "block " << blocks;
    blocks++;
    ASSERT_LT(reinterpret_cast<char*>(block), reinterpret_cast<char*>(heap->EndMarker()));
    ASSERT_GE(block->size, 12u);
    ASSERT_EQ(block->size % 4, 0u);
    ASSERT_LT(block->padding, 12);
    ASSERT_EQ(block->flags & ~7, 0);
    if (block == heap->rover) roverFound = true;
    const bool isFree = !(block->flags & kBlockInUse);
    const bool expected[MemBlockHeap::kMarkCount] = {
        isFree, isFree && !(MemBlockHeap::Following(block)->flags & kBlockInUse),
        isFree && block->size >= 256, isFree && block->size >= 768};
    for (int mark = 0; mark < int{MemBlockHeap::kMarkCount}; ++mark) {
      const auto which = static_cast<MemBlockHeap::FreeMark>(mark);
      EXPECT_EQ(heap->IsMarked(which, block), expected[mark]) << "mark " << mark;
      marks[mark] += expected[mark];
    }
    if (isFree) {
      freeBytes += block->size;
      EXPECT_EQ(block->handle, nullptr);
    } else if (block->handle) {
      EXPECT_EQ(*block->handle, DataOf(block));
    }
    block = MemBlockHeap::Following(block);
  }
  EXPECT_EQ(heap->EndMarker()->size, 0u);
  EXPECT_EQ(heap->EndMarker()->flags, kBlockInUse);
  EXPECT_EQ(freeBytes, heap->free);
  EXPECT_EQ(heap->BlockStartCount(), blocks) << "no stray block starts";
  for (int mark = 0; mark < int{MemBlockHeap::kMarkCount}; ++mark)
    EXPECT_EQ(heap->MarkCount(static_cast<MemBlockHeap::FreeMark>(mark)), marks[mark])
        << "no stray marks " << mark;
  EXPECT_TRUE(roverFound) << "the rover must sit on a block";
}

inline void FillPattern(void* data, int32_t size, uint8_t seed) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

inline bool HasPattern(const void* data, int32_t size, uint8_t seed) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  return true;
}

inline const Raised kNone{0, ""};
