// The memory functions: the manager of slot 0 behind a raising interface.
#include "umem.h"

#include "memblkh.h"
#include "memhnd.h"
#include "memmgr.h"
#include "memobj.h"
#include "udatamgr.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\umem";

static void* Checked(void* memory, int32_t size) {
  if (!memory) QV_RAISE(kErrNoMemory, size);
  return memory;
}

// The manager of slot 0, looked up on every call since the slot may change; an empty slot
// (before start-up) serves nothing. Without a context GetService raises 1017.
static inline MemMgr* Manager() {
  AppContext* context = CurrentContext();
  if (!context) return static_cast<MemMgr*>(GetService(kSlotMemoryManager));
  return static_cast<MemMgr*>(context->slots[kSlotMemoryManager]);
}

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
  // The manager refuses a request for no bytes itself (1008): no exhaustion to report after it.
  if (manager && size == 0) return manager->AllocObject(size);
  return Checked(manager ? manager->AllocObject(size) : nullptr, size);
}

// The heap holding the address; 1056 when none does. The hint of where the address was last
// found answers most lookups before the search of the sorted table.
static MemHeap* NoManager(const void* address) {
  QV_RAISE_RETURN_VALUE(kErrNotInHeap, reinterpret_cast<intptr_t>(address), nullptr);
}

static QV_ALWAYS_INLINE MemHeap* HeapOf(MemMgr* manager, const void* address) {
  if (!manager) return NoManager(address);
  if (MemHeap* hinted = manager->HintedHeap(address)) return hinted;
  return manager->FindHeapChecked(address, 1);
}

static QV_ALWAYS_INLINE MemHeap* HeapOf(const void* address) { return HeapOf(Manager(), address); }

// Out of line, so that freeing an object slot saves no registers for the call through a table.
static QV_NOINLINE void FreeIn(MemHeap* heap, void* address) { heap->Free(address); }

void MemFree(void* address) {
  if (!address) return;
  MemHeap* heap = HeapOf(address);
  if (MemObjectHeap::IsKindOf(heap)) {
    static_cast<MemObjectHeap*>(heap)->GiveSlot(address);
  } else if (heap) {
    FreeIn(heap, address);
  }
}

// The heap of a live handle's block, for freeing and resizing: 1064 for a handle that was freed
// (its cell is back on the free list), 1056 for a block in no heap, 1008 for a block that does
// not name the cell as its handle.
static MemHeap* LiveHandleHeap(MemHandle handle);

void MemFreeHandle(MemHandle handle) {
  if (!handle || !*handle) return;
  if (MemHeap* heap = LiveHandleHeap(handle)) heap->Free(*handle);
}

// A block that its own heap can resize in place is resized there directly; Realloc handles the
// rest, and every address it would refuse.
void* MemRealloc(void* address, int32_t size) {
  if (!address) QV_RAISE_RETURN_VALUE(kErrBadArgument, size, nullptr);
  // Most often the block is in the heap that served the last block request.
  MemMgr* manager = Manager();
  MemHeap* heap = manager ? manager->lastBlockHeap : nullptr;
  if (!heap || !heap->Contains(address)) heap = HeapOf(manager, address);
  if (!heap) return nullptr;  // 1056 raised, and an error hook accepted it
  if (MemBlockHeap::IsKindOf(heap)) {
    if (void* resized = static_cast<MemBlockHeap*>(heap)->ResizeInPlace(address, size))
      return resized;
  }
  return Checked(heap->Realloc(address, size, nullptr), size);
}

MemHandle MemReallocHandle(MemHandle handle, int32_t size) {
  if (!handle || !*handle) QV_RAISE_RETURN_VALUE(kErrBadArgument, size, nullptr);
  MemHeap* heap = LiveHandleHeap(handle);
  if (!heap) return nullptr;
  return static_cast<MemHandle>(Checked(heap->Realloc(*handle, size, nullptr), size));
}

void* MemDuplicate(void* address) {
  if (!address) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, nullptr);
  MemHeap* heap = HeapOf(address);
  if (!heap) return nullptr;  // 1056 raised, and an error hook accepted it
  return Checked(heap->Duplicate(address), 0);
}

// The heap checks the address: only the start of a block's data (or of an object slot) in use
// has a header, or a size, to read.
int32_t MemSize(const void* block) {
  if (!block) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, 0);
  MemHeap* heap = HeapOf(block);
  return heap ? heap->UsableSize(const_cast<void*>(block)) : 0;
}

// Whether the cell holds the data address of a block in use, inside `heap`, whose header names
// the cell as its handle. The header is read only where the heap holds one.
static inline bool NamesCell(MemHeap* heap, MemHandle handle) {
  const char* data = static_cast<const char*>(*handle);
  if (data - heap->RegionStart() < static_cast<ptrdiff_t>(kBlockHeaderSize)) return false;
  const BlockHeader* block = HeaderOf(data);
  return block->handle == handle && (block->flags & kBlockInUse);
}

static MemHeap* LiveHandleHeap(MemHandle handle) {
  if (IsFreeCell(*handle)) {
    QV_RAISE_RETURN_VALUE(kErrFreedTwice, reinterpret_cast<intptr_t>(handle), nullptr);
  }
  MemHeap* heap = HeapOf(*handle);
  if (heap && !NamesCell(heap, handle)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(handle), nullptr);
  }
  return heap;
}

// The heap holding a handle block's data: most often the heap that served the last handle, so
// that one is asked before the sorted table is searched. Locking and unlocking run for every
// byte a buffered stream reads or writes.
static inline MemHeap* HandleDataHeap(const void* data) {
  AppContext* context = CurrentContext();
  MemMgr* manager = context ? static_cast<MemMgr*>(context->slots[kSlotMemoryManager]) : nullptr;
  if (!manager) return nullptr;
  MemHeap* last = manager->lastHandleHeap;
  return last && last->Contains(data) ? last : manager->FindHeap(data);
}

// The header of a live handle's block; 1008 for a null handle, one without a block, one that
// was freed, and one whose block does not name it: nothing is read or written through a cell
// that no longer leads to its own block.
static inline BlockHeader* HandleHeader(MemHandle handle) {
  void* const data = handle ? *handle : nullptr;
  if (data && !IsFreeCell(data)) {
    MemHeap* heap = HandleDataHeap(data);
    if (heap && NamesCell(heap, handle)) return HeaderOf(data);
  }
  QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(handle), nullptr);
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
  if (IsBadRange(address, count)) QV_RAISE_RETURN(kErrBadArgument, count);
  memset(address, value, count);
}

void MemMove(void* destination, const void* source, int32_t count) {
  if (IsBadRange(destination, count) || !source) QV_RAISE_RETURN(kErrBadArgument, count);
  memmove(destination, source, count);
}

void MemCopy(void* destination, const void* source, int32_t count) {
  if (IsBadRange(destination, count) || !source) QV_RAISE_RETURN(kErrBadArgument, count);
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
  if (!*handle || IsFreeCell(*handle)) return 0;
  MemHeap* heap = manager->FindHeap(*handle);
  return heap && NamesCell(heap, handle) ? 1 : 0;
}
