// The base of the memory manager's heaps: region allocation and the heap's listing.
#include "memheap.h"

#include "memmgr.h"
#include "uraise.h"

static const char kModule[] = ".\\memheap";

MemHeap::MemHeap(MemMgr* manager, uint32_t size)
    : owner(manager), free(0), regionSize(size), next(nullptr) {
  if (size == 0) QV_RAISE_RETURN(kErrBadArgument, 0);
  owner->AddHeap(this);
}

void MemHeap::Dispose(uint32_t flags) {
  owner->RemoveHeap(this);
  if (flags & 1) ReleaseRegion(this);
}

// A movable global object, locked for the heap's whole life: GlobalLock answers its address and
// GlobalHandle finds the object again from that address when the region is released.
void* MemHeap::AllocRegion(uint32_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) return nullptr;
  void* region = GlobalLock(memory);
  if (!region) GlobalFree(memory);
  return region;
}

void MemHeap::ReleaseRegion(void* region) {
  if (!region) return;
  HGLOBAL memory = GlobalHandle(region);
  if (!memory) return;
  GlobalUnlock(memory);
  GlobalFree(memory);
}
