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

  void* AllocObject(int32_t size) override { return TakeSlot(size); }
  void* AllocBlock(int32_t) override { return nullptr; }
  void** AllocHandle(int32_t) override { return nullptr; }
  void Free(void* address) override { GiveSlot(address); }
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

  // The bodies of AllocObject and Free, for the memory functions and the manager to run without
  // a call through the heap's table once they know its kind.
  inline void* TakeSlot(int32_t size);
  inline void GiveSlot(void* address);
  // The index of the slot at the address, or -1 for an address that is not a slot's start.
  inline int32_t SlotAt(const void* address) const;

  // Whether a heap is an object heap of this module, whose AllocObject and Free are TakeSlot and
  // GiveSlot: its virtual table is the one this module's object heaps are built with. (Each
  // module has its own copy of the class; a heap built by another module's copy is not one.)
  static bool IsKindOf(const MemHeap* heap) {
    return heap && *reinterpret_cast<void* const*>(heap) == gKind;
  }
  static const void* gKind;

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
  // The refusals of TakeSlot and GiveSlot, raised here: 1008 for a bitmap without the free slot
  // that the free count promises and for an address that is not a slot's start, 1064 for a slot
  // that is free already.
  void* RefuseBrokenBitmap(uint32_t word);
  void RefuseAddress(const void* address);
  void RefuseFreed(const void* address);
};

static_assert(sizeof(MemObjectHeap) == 36, "heap fields, bitmap size, slot size, padding, hint");

// ceil(2^32 / S) for the slot sizes S = 4k up to 1024 bytes: (n * m) >> 32 is then floor(n / S)
// for every offset n into the slots. With n = qS + r and e = mS - 2^32 < S, the product is
// q + (r + n * e / 2^32) / S, and n * e < n * S < 2^32 since a heap of such slots has fewer
// than 24576 bytes of them.
struct SlotReciprocals {
  static constexpr uint32_t kMaxSlot = 1024;
  uint32_t of[kMaxSlot / 4 + 1];
  constexpr SlotReciprocals() : of() {
    for (uint32_t k = 1; k <= kMaxSlot / 4; ++k) of[k] = 0xFFFFFFFFu / (4 * k) + 1;
  }
};
inline constexpr SlotReciprocals kSlotReciprocals;

inline int32_t MemObjectHeap::SlotAt(const void* address) const {
  const char* p = static_cast<const char*>(address);
  if (p < Slots() || p >= RegionEnd()) return -1;
  const uint32_t offset =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(Slots()));
  const uint32_t index =
      slotSize <= SlotReciprocals::kMaxSlot
          ? static_cast<uint32_t>((uint64_t(offset) * kSlotReciprocals.of[slotSize / 4]) >> 32)
          : offset / slotSize;
  return index * slotSize == offset ? static_cast<int32_t>(index) : -1;
}

// The lowest free slot: the hint is the first bitmap word that may hold one.
inline void* MemObjectHeap::TakeSlot(int32_t size) {
  if (free == 0 || static_cast<uint32_t>(size) != slotSize - padding) return nullptr;
  uint32_t* const bitmap = Bitmap();
  const uint32_t words = bitmapSize / 4;
  uint32_t word = hint;
  while (word < words && bitmap[word] == 0) ++word;
  if (word >= words) return RefuseBrokenBitmap(word);
  hint = word;
  const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(bitmap[word]));
  bitmap[word] &= ~(1u << bit);
  free -= static_cast<int32_t>(slotSize);
  return Slots() + (word * 32 + bit) * slotSize;
}

// The heap destroys itself when its last slot comes back.
inline void MemObjectHeap::GiveSlot(void* address) {
  const int32_t index = SlotAt(address);
  if (index < 0) {
    RefuseAddress(address);
    return;
  }
  uint32_t* const bitmap = Bitmap();
  const uint32_t word = static_cast<uint32_t>(index) / 32;
  const uint32_t mask = 1u << (index % 32);
  if (bitmap[word] & mask) {
    RefuseFreed(address);
    return;
  }
  bitmap[word] |= mask;
  free += static_cast<int32_t>(slotSize);
  if (word < hint) hint = word;
  if (static_cast<uint32_t>(free) == SlotBytes()) Dispose(1);
}
