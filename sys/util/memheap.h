// The base of the memory manager's heaps: one region of system memory with the heap at its start.
#pragma once

#include "win32.h"

class MemMgr;

// Gives the data address of `size` bytes of new memory for a block that has to move, or null.
typedef void* (*MemAllocFunc)(MemMgr* owner, int32_t size);

// Virtual slots are an interface shared with other modules: keep their order. There is no C++
// destructor slot; slot 0 is the destroying destructor.
class MemHeap {
 public:
  virtual void Dispose(uint32_t flags);                                        // 0
  virtual void* AllocObject(int32_t size) = 0;                                 // 1
  virtual void* AllocBlock(int32_t size) = 0;                                  // 2
  virtual void** AllocHandle(int32_t size) = 0;                                // 3
  virtual void Free(void* address) = 0;                                        // 4
  virtual int32_t UsableSize(void* address) = 0;                               // 5
  virtual void* Realloc(void* address, int32_t size, MemAllocFunc alloc) = 0;  // 6
  virtual void* Duplicate(void* address) = 0;                                  // 7
  virtual int32_t IsFree(void* address) = 0;                                   // 8
  virtual int32_t IsValid(void* address) = 0;                                  // 9
  virtual int32_t Compact(int32_t need) = 0;                                   // 10

  // Zero-filled, locked system memory of `size` bytes, or null when the system has none.
  static void* AllocRegion(uint32_t size);
  // Gives a region from AllocRegion back to the system; nothing for null.
  static void ReleaseRegion(void* region);

  char* RegionStart() const { return reinterpret_cast<char*>(const_cast<MemHeap*>(this)); }
  char* RegionEnd() const { return RegionStart() + regionSize; }
  bool Contains(const void* address) const {
    const char* p = static_cast<const char*>(address);
    return p >= RegionStart() && p < RegionEnd();
  }

  MemMgr* owner;
  int32_t free;
  uint32_t regionSize;
  MemHeap* next;

 protected:
  // Built by placement at the start of its region; lists itself with the manager.
  MemHeap(MemMgr* manager, uint32_t size);
};

static_assert(sizeof(MemHeap) == 20, "vtable, owner, free, region size, next");
