// The object heap: fixed-size slots handed out from a bitmap.
#include "memobj.h"

#include "memmgr.h"
#include "uraise.h"

#include <string.h>
#include <new>

static const char kModule[] = ".\\memobj";

const void* MemObjectHeap::gKind;

// Slots of size S for a region near 128 KB: N = 131072 / (8S + 1) rounded up to 8, at least 8 so
// that a heap for a large size still has slots; the bitmap is N / 8 bytes rounded up to 4.
MemObjectHeap* MemObjectHeap::Create(MemMgr* manager, int32_t size) {
  if (size <= 0 || size > kMaxRequest) return nullptr;
  const uint32_t slotSize = (static_cast<uint32_t>(size) + 3) & ~3u;
  uint32_t slots = (kRegionSize / (8 * slotSize + 1) + 7) & ~7u;
  if (slots == 0) slots = 8;
  const uint32_t bitmap = (slots / 8 + 3) & ~3u;
  const uint64_t region = uint64_t(slots) * slotSize + bitmap + sizeof(MemObjectHeap);
  if (region > 0x7FFFFFFF) return nullptr;
  void* memory = AllocRegion(static_cast<uint32_t>(region));
  if (!memory) return nullptr;
  return new (memory) MemObjectHeap(manager, static_cast<uint32_t>(region), slots, slotSize, bitmap,
                                    slotSize - static_cast<uint32_t>(size));
}

// Only the N bits of real slots are set: the bitmap's rounding bytes stay 0 (the region comes
// zero-filled), so no slot beyond the region is ever handed out.
MemObjectHeap::MemObjectHeap(MemMgr* manager, uint32_t region, uint32_t slots, uint32_t size,
                             uint32_t bitmap, uint32_t excess)
    : MemHeap(manager, region), bitmapSize(bitmap), slotSize(size), padding(excess), hint(0) {
  gKind = *reinterpret_cast<void* const*>(this);
  memset(Bitmap(), 0xFF, slots / 8);
  free = static_cast<int32_t>(slots * size);
}

void* MemObjectHeap::RefuseBrokenBitmap(uint32_t word) {
  QV_RAISE_RETURN_VALUE(kErrBadArgument, word, nullptr);
}

void MemObjectHeap::RefuseAddress(const void* address) {
  QV_RAISE(kErrBadArgument, reinterpret_cast<intptr_t>(address));
}

void MemObjectHeap::RefuseFreed(const void* address) {
  QV_RAISE(kErrFreedTwice, reinterpret_cast<intptr_t>(address));
}

int32_t MemObjectHeap::SlotIndex(const void* address) {
  const int32_t index = SlotAt(address);
  if (index < 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(address), -1);
  return index;
}

bool MemObjectHeap::IsFreeSlot(int32_t index) const {
  return (Bitmap()[index / 32] >> (index % 32)) & 1;
}

// Only a slot in use has a size that someone asked for.
int32_t MemObjectHeap::UsableSize(void* address) {
  const int32_t index = SlotIndex(address);
  if (index < 0) return 0;
  if (IsFreeSlot(index)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(address), 0);
  }
  return static_cast<int32_t>(slotSize - padding);
}

void* MemObjectHeap::Realloc(void* address, int32_t size, MemAllocFunc) {
  QV_RAISE_RETURN_VALUE(kErrBadArgument, size, nullptr);
}

void* MemObjectHeap::Duplicate(void* address) {
  const int32_t index = SlotIndex(address);
  if (index < 0) return nullptr;
  if (IsFreeSlot(index)) {
    QV_RAISE_RETURN_VALUE(kErrFreedTwice, reinterpret_cast<intptr_t>(address), nullptr);
  }
  const int32_t size = static_cast<int32_t>(slotSize - padding);
  void* copy = AllocObject(size);
  if (!copy) copy = owner->AllocObject(size);
  if (copy) memcpy(copy, address, size);
  return copy;
}

int32_t MemObjectHeap::IsFree(void* address) {
  const int32_t index = SlotIndex(address);
  if (index < 0) return 0;
  return IsFreeSlot(index) ? 1 : 0;
}

int32_t MemObjectHeap::IsValid(void* address) { return SlotAt(address) >= 0 ? 1 : 0; }
