// The handle heap: blocks reached through handle cells, so that compaction can slide them
// together; and the process-wide free list of handle cells.
#pragma once

#include "memblkh.h"

class MemHandleHeap : public MemBlockHeap {
 public:
  // A new heap big enough for a handle block of `size` bytes, or null without system memory.
  static MemHandleHeap* Create(MemMgr* manager, int32_t size);

  void* AllocBlock(int32_t) override { return nullptr; }
  void** AllocHandle(int32_t size) override;
  // Given the block's data address: returns its cell to the free list and frees the block.
  void Free(void* address) override;
  // Given the block's data address; answers the block's handle, which holds the new address.
  void* Realloc(void* address, int32_t size, MemAllocFunc alloc) override;
  // Answers a new handle holding a copy.
  void* Duplicate(void* address) override;
  int32_t Compact(int32_t need) override;

 private:
  MemHandleHeap(MemMgr* manager, uint32_t size) : MemBlockHeap(manager, size) {}
  void MoveDown(BlockHeader* hole, BlockHeader* block);
  void SetFreeBlock(BlockHeader* block, uint32_t size);
};

// Bit 0 of a free cell's contents: set in every free cell, never in a block's data address.
const uintptr_t kFreeCellMark = 1;
inline bool IsFreeCell(const void* contents) {
  return (reinterpret_cast<uintptr_t>(contents) & kFreeCellMark) != 0;
}

// A cell from the free list, set to null; null when no block for new cells could be had.
void** TakeHandleCell(MemMgr* manager);
// Puts a cell back on the free list; 1008 for null.
void ReturnHandleCell(void** cell);
// Forgets the free cells that lie in the manager's heaps, before those heaps are destroyed.
void DropHandleCells(const MemMgr* manager);
