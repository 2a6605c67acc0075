// The object heap: fixed-size slots of one size, tracked in a bitmap (1 = free).
#pragma once

#include "memheap.h"

// The region: this header, the bitmap, then the slots.
class MemObjectHeap : public MemHeap {
 public:
  static constexpr uint32_t kRegionSize = 131072;
  // Requests beyond this answer null: the region size would no longer fit 31 bits.
  static constexpr int32_t kMaxRequest = 0x0FFFFF00;

  // A new heap serving requests of exactly `size` bytes, or null without system memory.
  static MemObjectHeap* Create(MemMgr* manager, int32_t size);

  void* AllocObject(int32_t size) override;
  void* AllocBlock(int32_t) override { return nullptr; }
  void** AllocHandle(int32_t) override { return nullptr; }
  void Free(void* address) override;
  int32_t UsableSize(void* address) override;
  void* Realloc(void* address, int32_t size, MemAllocFunc alloc) override;
  void* Duplicate(void* address) override;
  int32_t IsFree(void* address) override;
  int32_t IsValid(void* address) override;
  int32_t Compact(int32_t) override { return 0; }

  uint32_t* Bitmap() const { return reinterpret_cast<uint32_t*>(RegionStart() + sizeof(*this)); }
  char* Slots() const { return RegionStart() + sizeof(*this) + bitmapSize; }
  uint32_t SlotBytes() const { return regionSize - sizeof(*this) - bitmapSize; }
  int32_t SlotCount() const { return static_cast<int32_t>(SlotBytes() / slotSize); }

  uint32_t bitmapSize;
  uint32_t slotSize;
  uint32_t padding;
  uint32_t hint;

 private:
  MemObjectHeap(MemMgr* manager, uint32_t region, uint32_t slots, uint32_t size, uint32_t bitmap,
                uint32_t excess);
  // The index of the slot at the address; 1008 for an address that is not a slot's start.
  int32_t SlotIndex(const void* address);
  bool IsFreeSlot(int32_t index) const;
};

static_assert(sizeof(MemObjectHeap) == 36, "heap fields, bitmap size, slot size, padding, hint");
