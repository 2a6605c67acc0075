// The block heap: variable-size blocks with a header each, found by a next-fit search that
// merges free neighbours on the way.
#pragma once

#include "memheap.h"

#include <stddef.h>

// Precedes every block of a block or handle heap; the block's data follows it directly.
struct BlockHeader {
  void** handle;     // the cell holding this block's data address (handle blocks), else null
  uint32_t size;     // the whole block, header included: a multiple of 4, at least 12
  uint16_t padding;  // data bytes beyond the requested size, below 12
  uint16_t flags;    // BlockFlag bits
};

static_assert(sizeof(BlockHeader) == 12, "block headers are 12 bytes");
static_assert(offsetof(BlockHeader, handle) == 0 && offsetof(BlockHeader, size) == 4 &&
                  offsetof(BlockHeader, padding) == 8 && offsetof(BlockHeader, flags) == 10,
              "block header layout");

enum BlockFlag : uint16_t {
  kBlockLocked = 1,  // must not move
  kBlockInUse = 2,
  kBlockCells = 4,  // holds handle cells; never given back
};

const uint32_t kBlockHeaderSize = sizeof(BlockHeader);

inline BlockHeader* HeaderOf(const void* data) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(data))) - 1;
}
inline void* DataOf(BlockHeader* block) { return block + 1; }
// The size the block was last asked for.
inline int32_t RequestedSize(const BlockHeader* block) {
  return static_cast<int32_t>(block->size - block->padding - kBlockHeaderSize);
}

// The region: this header, the blocks one after the other without gaps, and an end marker (a
// header of size 0 that is in use, so that no merge ever runs past the last block).
//
// The system memory of a heap extends past its region by an index of its free blocks: bitmaps
// with one bit per 4-byte position of the region, each with a summary bit per word that is not
// zero. A bit is set where a free block starts (kMarkFree), where a free block starts that another
// free block follows directly (kMarkMergeable), and where a free block of at least 256 or 768
// bytes starts. A search only acts on free blocks that can serve it or that it merges; every other
// block leaves its course unchanged. So it goes from such block to such block through the index,
// and picks and merges exactly what a walk over every header would. A last bitmap marks where
// every block starts, free or in use: an address is taken for a block only when a block really
// starts before it, not when the bytes before it merely look like a header.
class MemBlockHeap : public MemHeap {
 public:
  static constexpr uint32_t kRegionSize = 131072;
  // Requests beyond this answer null: the region size would no longer fit 31 bits.
  static constexpr int32_t kMaxRequest = 0x7FFFFF00;

  enum FreeMark : uint32_t { kMarkFree, kMarkMergeable, kMarkFrom256, kMarkFrom768, kMarkCount };

  // A new heap big enough for a request of `size` bytes, or null without system memory.
  static MemBlockHeap* Create(MemMgr* manager, int32_t size);
  static uint32_t RegionSizeFor(int32_t size);
  // Bytes of index that follow a region of this size.
  static uint32_t IndexBytes(uint32_t regionSize);

  void* AllocObject(int32_t) override { return nullptr; }
  void* AllocBlock(int32_t size) override;
  void** AllocHandle(int32_t) override { return nullptr; }
  void Free(void* address) override;
  int32_t UsableSize(void* address) override;
  void* Realloc(void* address, int32_t size, MemAllocFunc alloc) override;
  void* Duplicate(void* address) override;
  int32_t IsFree(void* address) override;
  int32_t IsValid(void* address) override;
  int32_t Compact(int32_t) override { return 0; }

  BlockHeader* FirstBlock() const {
    return reinterpret_cast<BlockHeader*>(RegionStart() + sizeof(MemBlockHeap));
  }
  BlockHeader* EndMarker() const {
    return reinterpret_cast<BlockHeader*>(RegionEnd() - kBlockHeaderSize);
  }
  // The block right after this one; the end marker after the last block.
  static BlockHeader* Following(BlockHeader* block) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(block) + block->size);
  }
  // The following block, wrapping from the last block to the first.
  BlockHeader* NextBlock(BlockHeader* block) const {
    BlockHeader* following = Following(block);
    return following == EndMarker() ? FirstBlock() : following;
  }
  int32_t MaxFree() const {
    return static_cast<int32_t>(regionSize - sizeof(MemBlockHeap) - kBlockHeaderSize);
  }

  bool IsMarked(FreeMark mark, const BlockHeader* block) const;
  int32_t MarkCount(FreeMark mark) const;
  // Whether a block starts at the header's place, and how many blocks start in the region.
  bool IsBlockStart(const BlockHeader* block) const;
  int32_t BlockStartCount() const;

  // Realloc's answer where it keeps the block in place and asks no other heap: a size within
  // the block's capacity that leaves too little for a split, or growth into the free block
  // right after it when no further free block follows that one. Null, with nothing changed,
  // for every other case and for an address that Realloc would refuse: Realloc decides those.
  void* ResizeInPlace(void* address, int32_t size);

  // Whether a heap is a block heap of this module (not a handle heap), whose Realloc is the
  // one ResizeInPlace shortens: its virtual table is the one this module's block heaps are
  // built with.
  static bool IsKindOf(const MemHeap* heap) {
    return heap && *reinterpret_cast<void* const*>(heap) == gKind;
  }
  static const void* gKind;

  BlockHeader* rover;

 protected:
  MemBlockHeap(MemMgr* manager, uint32_t size);
  // System memory for a region of this size and its index.
  static void* AllocIndexedRegion(uint32_t regionSize) {
    return AllocRegion(regionSize + IndexBytes(regionSize));
  }

  // The search of AllocBlock: a block in use of `size` bytes, or null.
  BlockHeader* TakeBlock(int32_t size);
  // Frees an in-use block; destroys the heap when it was the last one.
  void ReleaseBlock(BlockHeader* block);
  // Realloc of a block or handle block; a moved handle block keeps its old handle cell for the
  // caller to settle.
  void* ResizeBlock(void* address, int32_t size, MemAllocFunc alloc);
  void* MoveBlock(BlockHeader* block, int32_t size, MemAllocFunc alloc);
  // The growth of ResizeInPlace.
  QV_NOINLINE void* GrowInPlace(BlockHeader* block, int32_t size);
  // The header of a data address inside this heap; 1008 outside the heap or for a broken header.
  BlockHeader* CheckedHeader(void* address);
  // CheckedHeader for a block that is freed, resized or copied; 1064 when it is free already.
  BlockHeader* InUseHeader(void* address);
  bool IsWellFormed(const BlockHeader* block) const;
  void AddFree(int32_t bytes);
  int32_t Split(BlockHeader* block, int32_t size);
  void Merge(BlockHeader* block, BlockHeader* following);
  void MergeFollowing(BlockHeader* block);
  BlockHeader* FindFree(uint32_t need);

  // Index upkeep. A block that became free is indexed; the free block before it, if any, becomes
  // mergeable (the caller may know there is none). A block that stopped being a free block of
  // its own is unindexed. A free block whose size or successor changed is marked afresh.
  void IndexFree(BlockHeader* block, bool afterBlockInUse);
  void UnindexFree(const BlockHeader* block);
  void RemarkFree(BlockHeader* block);
  void MarkBefore(const BlockHeader* block, bool mergeable);
  // A block begins or ends at this place.
  void MarkStart(const BlockHeader* block);
  void UnmarkStart(const BlockHeader* block);

 private:
  uint32_t PositionOf(const void* address) const {
    return static_cast<uint32_t>(static_cast<const char*>(address) - RegionStart()) / 4;
  }
  BlockHeader* BlockAt(uint32_t position) const {
    return reinterpret_cast<BlockHeader*>(RegionStart() + 4 * position);
  }
};

static_assert(sizeof(MemBlockHeap) == 24, "heap fields and the rover");
