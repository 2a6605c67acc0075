// The memory functions: the manager of slot 0 behind a raising interface.
#include "umem.h"

#include "memblkh.h"
#include "memmgr.h"
#include "udatamgr.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\umem";

static void* Checked(void* memory, int32_t size) {
  if (!memory) QV_RAISE(kErrNoMemory, size);
  return memory;
}

// The manager of slot 0, looked up on every call since the slot may change; an empty slot
// (before start-up) serves nothing.
static MemMgr* Manager() { return static_cast<MemMgr*>(GetService(kSlotMemoryManager)); }

void* MemAlloc(int32_t size) {
  MemMgr* manager = Manager();
  return Checked(manager ? manager->AllocBlock(size) : nullptr, size);
}

MemHandle MemAllocHandle(int32_t size) {
  MemMgr* manager = Manager();
  return static_cast<MemHandle>(Checked(manager ? manager->AllocHandle(size) : nullptr, size));
}

void* MemAllocObject(int32_t size) {
  MemMgr* manager = Manager();
  return Checked(manager ? manager->AllocObject(size) : nullptr, size);
}

// The heap holding the address; 1056 when none does.
static MemHeap* HeapOf(const void* address) {
  MemMgr* manager = Manager();
  if (!manager) {
    QV_RAISE(kErrNotInHeap, reinterpret_cast<intptr_t>(address));
    return nullptr;
  }
  return manager->FindHeapChecked(address, 1);
}

void MemFree(void* address) {
  if (!address) return;
  if (MemHeap* heap = HeapOf(address)) heap->Free(address);
}

void MemFreeHandle(MemHandle handle) {
  if (!handle || !*handle) return;
  if (MemHeap* heap = HeapOf(*handle)) heap->Free(*handle);
}

void* MemRealloc(void* address, int32_t size) {
  if (!address) {
    QV_RAISE(kErrBadArgument, size);
    return nullptr;
  }
  MemHeap* heap = HeapOf(address);
  return Checked(heap ? heap->Realloc(address, size, nullptr) : nullptr, size);
}

MemHandle MemReallocHandle(MemHandle handle, int32_t size) {
  if (!handle || !*handle) {
    QV_RAISE(kErrBadArgument, size);
    return nullptr;
  }
  MemHeap* heap = HeapOf(*handle);
  return static_cast<MemHandle>(
      Checked(heap ? heap->Realloc(*handle, size, nullptr) : nullptr, size));
}

void* MemDuplicate(void* address) {
  if (!address) {
    QV_RAISE(kErrBadArgument, 0);
    return nullptr;
  }
  MemHeap* heap = HeapOf(address);
  return Checked(heap ? heap->Duplicate(address) : nullptr, 0);
}

int32_t MemSize(const void* block) {
  if (!block) {
    QV_RAISE(kErrBadArgument, 0);
    return 0;
  }
  return RequestedSize(HeaderOf(block));
}

// The header of a handle's block; 1008 for a null handle or one without a block.
static BlockHeader* HandleHeader(MemHandle handle) {
  if (!handle || !*handle) {
    QV_RAISE(kErrBadArgument, 0);
    return nullptr;
  }
  return HeaderOf(*handle);
}

int32_t MemHandleSize(MemHandle handle) {
  BlockHeader* block = HandleHeader(handle);
  return block ? RequestedSize(block) : 0;
}

void* MemLock(MemHandle handle) {
  BlockHeader* block = HandleHeader(handle);
  if (!block) return nullptr;
  block->flags |= kBlockLocked;
  return *handle;
}

void MemUnlock(MemHandle handle) {
  if (BlockHeader* block = HandleHeader(handle)) block->flags &= ~kBlockLocked;
}

int32_t MemIsLocked(MemHandle handle) {
  BlockHeader* block = HandleHeader(handle);
  return block && (block->flags & kBlockLocked) ? 1 : 0;
}

static bool IsBadRange(const void* address, int32_t count) { return !address || count < 0; }

void MemFill(void* address, uint8_t value, int32_t count) {
  if (IsBadRange(address, count)) {
    QV_RAISE(kErrBadArgument, count);
    return;
  }
  memset(address, value, count);
}

void MemMove(void* destination, const void* source, int32_t count) {
  if (IsBadRange(destination, count) || !source) {
    QV_RAISE(kErrBadArgument, count);
    return;
  }
  memmove(destination, source, count);
}

void MemCopy(void* destination, const void* source, int32_t count) {
  if (IsBadRange(destination, count) || !source) {
    QV_RAISE(kErrBadArgument, count);
    return;
  }
  memcpy(destination, source, count);
}

int32_t IsHeapBlock(const void* address) {
  MemMgr* manager = Manager();
  return manager ? manager->IsHeapMemory(address, 1) : 0;
}

// Both the cell and the header it leads to are read only when they lie in heap memory.
int32_t IsHandle(MemHandle handle) {
  MemMgr* manager = Manager();
  if (!manager || !handle || !manager->FindHeap(handle)) return 0;
  const char* data = static_cast<const char*>(*handle);
  MemHeap* heap = data ? manager->FindHeap(data) : nullptr;
  if (!heap || data - heap->RegionStart() < static_cast<ptrdiff_t>(kBlockHeaderSize)) return 0;
  return HeaderOf(data)->handle == handle ? 1 : 0;
}
