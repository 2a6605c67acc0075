// The memory functions of the framework: blocks, handles and objects from the memory manager of
// slot 0, and the byte fill and copy helpers.
#pragma once

#include "win32.h"

// The address of a 4-byte cell holding the current data address of a movable block.
typedef void** MemHandle;

// Each raises 1058 when no memory could be had.
void* MemAlloc(int32_t size);
MemHandle MemAllocHandle(int32_t size);
// Objects are fixed-size slots: cheap, but they cannot be resized. 1008 for size 0.
void* MemAllocObject(int32_t size);

// Null does nothing; 1056 for an address in no heap, 1008 for one that is not the start of a
// block's data or of an object slot, 1064 for one freed already.
void MemFree(void* address);
// A null handle, or one whose cell holds null, does nothing; 1064 for a handle freed already,
// 1056 for a block in no heap, 1008 for a block that does not name the handle.
void MemFreeHandle(MemHandle handle);

// The block may move; the answer is its address. 1058 when it cannot be resized, 1065 for a
// locked block that would have to move, 1008 for null or an object slot, 1064 for a freed block.
void* MemRealloc(void* address, int32_t size);
// The block may move; the handle stays and holds the new address. Answers the handle. Checks
// the handle as MemFreeHandle does.
MemHandle MemReallocHandle(MemHandle handle, int32_t size);
// A copy of a block, object slot or handle block (for a handle block: a new handle); 1064 for
// a freed one.
void* MemDuplicate(void* address);

// The size last asked for, read from the block's header (an object slot's: its request size);
// 1008 for null, for an address that is not the start of a block's data or a slot, and for a
// free one; 1056 for an address in no heap.
int32_t MemSize(const void* block);
int32_t MemHandleSize(MemHandle handle);

// A locked block does not move; MemLock answers its address. These and MemHandleSize raise 1008
// for a null handle, a freed one, and one whose block does not name it as its handle.
void* MemLock(MemHandle handle);
void MemUnlock(MemHandle handle);
int32_t MemIsLocked(MemHandle handle);

// 1008 for a null address or a negative count.
void MemFill(void* address, uint8_t value, int32_t count);
// The ranges may overlap.
void MemMove(void* destination, const void* source, int32_t count);
// The ranges must not overlap.
void MemCopy(void* destination, const void* source, int32_t count);

// 1 for the address of a well-formed block, handle block or object slot of some heap.
int32_t IsHeapBlock(const void* address);
// 1 for a handle whose block names it as its handle.
int32_t IsHandle(MemHandle handle);

// Whether an object was made by its class's new. A constructor that fails must free an object
// made by new (the caller's new never sees it) and nothing else; the address alone cannot tell
// such an object from one embedded at the start of another owner's block. So the class's new
// records the block it hands out, its delete forgets it, and the constructor asks whether the
// record names its object before anything in it can allocate (and so record) again.
inline const void* gMemNewBlock = nullptr;

inline void* MemRecordNew(void* block) {
  gMemNewBlock = block;
  return block;
}
inline void MemForgetNew(const void* block) {
  if (gMemNewBlock == block) gMemNewBlock = nullptr;
}
// Looks only: for a base-class constructor whose derived class takes the record later.
inline bool MemIsNew(const void* object) { return object && gMemNewBlock == object; }
// Looks and forgets the record.
inline bool MemTakeNew(const void* object) {
  if (!MemIsNew(object)) return false;
  gMemNewBlock = nullptr;
  return true;
}

// The new and delete of a class whose constructor may fail and must then free an object made by
// new: `allocate` is MemAlloc or MemAllocObject.
#define QV_RECORDED_NEW(allocate)                                  \
  static void* operator new(size_t size) {                         \
    return MemRecordNew(allocate(static_cast<int32_t>(size)));     \
  }                                                                \
  static void* operator new(size_t, void* place) { return place; } \
  static void operator delete(void* address) {                     \
    MemForgetNew(address);                                         \
    MemFree(address);                                              \
  }                                                                \
  static void operator delete(void*, void*) {}
