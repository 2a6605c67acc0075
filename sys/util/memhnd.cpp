// The handle heap and the handle cells.
#include "memhnd.h"

#include "memmgr.h"
#include "uraise.h"

#include <string.h>
#include <new>

static const char kModule[] = ".\\memhnd";

// Free cells are chained through their own contents. The cells come in blocks of 256 from the
// block heaps; those blocks are flagged and never given back, so a taken cell stays valid.
static void** gFreeCells;

static const int32_t kCellsPerBlock = 256;

// A free cell holds the next free cell with bit 0 set (the last one holds 1), which no data
// address of a block has: a handle used after it was freed is told from a live one by its cell.
static void* FreeLink(void** next) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(next) | kFreeCellMark);
}
static void** NextFree(void** cell) {
  return reinterpret_cast<void**>(reinterpret_cast<uintptr_t>(*cell) & ~kFreeCellMark);
}

void** TakeHandleCell(MemMgr* manager) {
  if (!gFreeCells) {
    void** cells = static_cast<void**>(manager->AllocBlock(kCellsPerBlock * sizeof(void*)));
    if (!cells) return nullptr;
    HeaderOf(cells)->flags |= kBlockCells;
    for (int32_t i = 0; i < kCellsPerBlock - 1; ++i) cells[i] = FreeLink(&cells[i + 1]);
    cells[kCellsPerBlock - 1] = FreeLink(nullptr);
    gFreeCells = cells;
  }
  void** cell = gFreeCells;
  gFreeCells = NextFree(cell);
  *cell = nullptr;
  return cell;
}

void ReturnHandleCell(void** cell) {
  if (!cell) QV_RAISE_RETURN(kErrBadArgument, 0);
  *cell = FreeLink(gFreeCells);
  gFreeCells = cell;
}

void DropHandleCells(const MemMgr* manager) {
  void** kept = nullptr;
  void** cell = gFreeCells;
  while (cell) {
    void** following = NextFree(cell);
    if (!manager->FindHeap(cell)) {
      *cell = FreeLink(kept);
      kept = cell;
    }
    cell = following;
  }
  gFreeCells = kept;
}

MemHandleHeap* MemHandleHeap::Create(MemMgr* manager, int32_t size) {
  if (size < 0 || size > kMaxRequest) return nullptr;
  const uint32_t regionSize = RegionSizeFor(size);
  void* region = AllocIndexedRegion(regionSize);
  if (!region) return nullptr;
  return new (region) MemHandleHeap(manager, regionSize);
}

void** MemHandleHeap::AllocHandle(int32_t size) {
  if (size < 0 || size > kMaxRequest || free < size + static_cast<int32_t>(kBlockHeaderSize))
    return nullptr;
  void** cell = TakeHandleCell(owner);
  if (!cell) return nullptr;
  BlockHeader* block = TakeBlock(size);
  if (!block) {
    ReturnHandleCell(cell);
    return nullptr;
  }
  block->handle = cell;
  *cell = DataOf(block);
  return cell;
}

void MemHandleHeap::Free(void* address) {
  BlockHeader* block = InUseHeader(address);
  if (!block) return;
  ReturnHandleCell(block->handle);
  ReleaseBlock(block);
}

// The new block of a move comes with a cell of its own; it takes the caller's cell instead.
static void* AllocHandleData(MemMgr* manager, int32_t size) {
  void** cell = manager->AllocHandle(size);
  return cell ? *cell : nullptr;
}

// A block that moved may have left this heap empty and destroyed it: nothing here touches the
// heap after the resize.
void* MemHandleHeap::Realloc(void* address, int32_t size, MemAllocFunc) {
  BlockHeader* block = InUseHeader(address);
  if (!block) return nullptr;
  void** handle = block->handle;
  void* data = ResizeBlock(address, size, AllocHandleData);
  if (!data) return nullptr;
  BlockHeader* now = HeaderOf(data);
  if (now->handle != handle) {
    ReturnHandleCell(now->handle);
    now->handle = handle;
    *handle = data;
  }
  return handle;
}

// The source is locked meanwhile, so that a compaction for the copy cannot move it; its own
// lock state is restored afterwards.
void* MemHandleHeap::Duplicate(void* address) {
  BlockHeader* block = InUseHeader(address);
  if (!block) return nullptr;
  const int32_t size = RequestedSize(block);
  const uint16_t wasLocked = block->flags & kBlockLocked;
  block->flags |= kBlockLocked;
  void** copy = AllocHandle(size);
  if (!copy) copy = owner->AllocHandle(size);
  if (copy) memcpy(*copy, address, size);
  block->flags = static_cast<uint16_t>((block->flags & ~kBlockLocked) | wasLocked);
  return copy;
}

// Slides unlocked blocks toward the start into the free hole before them; a locked block stays
// and the next free block after it starts a new hole. Ends with the rover at the largest free
// block and answers whether that one has `need` bytes.
int32_t MemHandleHeap::Compact(int32_t need) {
  if (need == 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, 0);
  BlockHeader* hole = nullptr;
  BlockHeader* largest = nullptr;
  BlockHeader* const end = EndMarker();
  BlockHeader* block = FirstBlock();
  while (block != end) {
    BlockHeader* following = Following(block);
    if (block->flags & kBlockInUse) {
      if (block->flags & kBlockLocked) {
        hole = nullptr;
      } else if (hole && !(hole->flags & kBlockInUse)) {
        if (hole == largest) largest = nullptr;
        MoveDown(hole, block);
        following = Following(hole);
      }
    } else {
      if (!hole || (hole->flags & kBlockInUse)) {
        hole = block;
      } else if (Following(hole) == block) {
        Merge(hole, block);
      } else {
        hole = block;
      }
      if (!largest || hole->size > largest->size) largest = hole;
    }
    block = following;
  }
  rover = largest ? largest : FirstBlock();
  return largest && largest->size >= static_cast<uint32_t>(need) ? 1 : 0;
}

void MemHandleHeap::SetFreeBlock(BlockHeader* block, uint32_t size) {
  block->handle = nullptr;
  block->size = size;
  block->padding = 0;
  block->flags = 0;
  MarkStart(block);
  IndexFree(block, false);
}

// Moves the in-use block into the free hole right before it. The hole takes the block's data,
// handle and flags; what is left of the two becomes free. A block larger than the hole slides
// down by the hole's size, leaving the hole's size free behind it.
void MemHandleHeap::MoveDown(BlockHeader* hole, BlockHeader* block) {
  if ((hole->flags & kBlockInUse) || !(block->flags & kBlockInUse)) {
    QV_RAISE_RETURN(kErrBadArgument, 0);
  }
  const BlockHeader moved = *block;
  const uint32_t holeSize = hole->size;
  const int32_t size = RequestedSize(&moved);
  if (moved.size > holeSize && Following(hole) != block) QV_RAISE_RETURN(kErrHeapInconsistent, 0);
  memmove(DataOf(hole), DataOf(block), size);
  UnindexFree(hole);
  MarkBefore(hole, false);
  hole->handle = moved.handle;
  hole->flags = moved.flags;
  *moved.handle = DataOf(hole);
  if (moved.size < holeSize) {
    SetFreeBlock(block, moved.size);
    Split(hole, size);
  } else if (moved.size == holeSize) {
    hole->padding = moved.padding;
    SetFreeBlock(block, moved.size);
  } else {
    // The block slid down by the hole's size: no block starts at its old place any more.
    UnmarkStart(block);
    hole->size = moved.size;
    hole->padding = moved.padding;
    SetFreeBlock(Following(hole), holeSize);
  }
  // Capacity that the block had beyond its rounded request is free now.
  AddFree(static_cast<int32_t>(moved.size) - static_cast<int32_t>(hole->size));
}
