// The memory manager of service slot 0: the ring and the address-sorted table of its heaps.
#pragma once

#include "memheap.h"

// Virtual slots are an interface shared with other modules: 0 AllocObject, 1 AllocBlock,
// 2 AllocHandle, and no destructor slot (the manager is a static that is never deleted).
class MemMgr {
 public:
  static constexpr int32_t kMaxHeaps = 8192;
  enum class HeapKind { Object, Block, Handle };

  MemMgr();

  // Each answers the memory (for handles: the handle) or null when no region could be had.
  virtual void* AllocObject(int32_t size);   // 0
  virtual void* AllocBlock(int32_t size);    // 1
  virtual void** AllocHandle(int32_t size);  // 2

  void AddHeap(MemHeap* heap);
  void RemoveHeap(MemHeap* heap);
  // The heap whose region holds the address, or null; then *position is where it would go.
  MemHeap* FindHeap(const void* address, int32_t* position = nullptr) const;
  // The heap where the address was last found, when that is still its heap; else null.
  inline MemHeap* HintedHeap(const void* address, int32_t* position = nullptr) const;
  // The same answers by the binary search alone, without the hint of where the address was
  // last found.
  MemHeap* SearchHeaps(const void* address, int32_t* position) const;
  // FindHeap; 1056 when nothing holds the address and mustExist is nonzero.
  MemHeap* FindHeapChecked(const void* address, int32_t mustExist) const;
  int32_t IsHeapMemory(const void* address, int32_t validate) const;
  // The exit handling: destroys every heap, with this manager in slot 0 meanwhile.
  void DestroyHeaps();

  // Where a heap was last found for each 4 KB of the address space: the heap and its place in
  // the sorted table. A hint is only a guess, shared by every manager of the module: it counts
  // only while that place of this manager's table holds that very heap, which is then listed,
  // and its region answers. A stale hint needs no upkeep: it fails the check, and the search
  // that follows puts the right one in its place.
  struct HeapHint {
    MemHeap* heap;
    int32_t position;
  };
  static constexpr uint32_t kHintShift = 12;
  static constexpr uint32_t kHintCount = 2048;
  static HeapHint hints[kHintCount];
  static HeapHint& HintFor(const void* address) {
    return hints[(reinterpret_cast<uintptr_t>(address) >> kHintShift) & (kHintCount - 1)];
  }

  MemHeap* ring;
  MemHeap* lastBlockHeap;
  MemHeap* lastHandleHeap;
  MemHeap* lastObjectHeap;
  int32_t heapCount;
  MemHeap* heaps[kMaxHeaps];

 private:
  template <HeapKind kind>
  void* Allocate(int32_t size, const MemHeap* asked);
  template <HeapKind kind>
  MemHeap*& LastHeap();
  bool IsListed(const MemHeap* heap) const { return heap && FindHeap(heap) == heap; }
  void Unlink(MemHeap* heap);
};

static_assert(sizeof(MemMgr) == 4 + 5 * 4 + MemMgr::kMaxHeaps * 4, "vtable, fields, heap table");

inline MemHeap* MemMgr::HintedHeap(const void* address, int32_t* position) const {
  const HeapHint& hint = HintFor(address);
  const int32_t at = hint.position;
  if (static_cast<uint32_t>(at) >= static_cast<uint32_t>(heapCount) || heaps[at] != hint.heap ||
      !hint.heap->Contains(address))
    return nullptr;
  if (position) *position = at;
  return hint.heap;
}

// Builds the module's memory manager in static storage, registers its exit handling and
// installs it in slot 0; one step of the framework's start-up.
void StartMemoryManager();
// The manager in slot 0 of the current context.
MemMgr* GetMemMgr();
