// The block heap: next-fit allocation over headed blocks, merging free neighbours on the way.
#include "memblkh.h"

#include "imprtbuf.h"
#include "memmgr.h"
#include "uraise.h"

#include <new>
#include <string.h>

static const char kModule[] = ".\\memblkh";

static uint32_t RoundUp4(uint32_t size) { return (size + 3) & ~3u; }

// The 0-based index of the lowest set bit of a nonzero word: isolating the bit and multiplying by
// a de Bruijn sequence puts a distinct pattern in the top five bits.
static uint32_t LowestSetBit(uint32_t bits) {
  static const uint8_t kPositions[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                         15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                         16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
  return kPositions[((bits & (0u - bits)) * 0x077CB531u) >> 27];
}

// Room for the heap header, the end marker and one block header beside the request.
uint32_t MemBlockHeap::RegionSizeFor(int32_t size) {
  const uint32_t fitted = RoundUp4(static_cast<uint32_t>(size)) + 56;
  return fitted > kRegionSize ? fitted : kRegionSize;
}

MemBlockHeap* MemBlockHeap::Create(MemMgr* manager, int32_t size) {
  if (size < 0 || size > kMaxRequest) return nullptr;
  const uint32_t regionSize = RegionSizeFor(size);
  void* region = AllocIndexedRegion(regionSize);
  if (!region) return nullptr;
  return new (region) MemBlockHeap(manager, regionSize);
}

// One free block spans everything between the header and the end marker.
MemBlockHeap::MemBlockHeap(MemMgr* manager, uint32_t size)
    : MemHeap(manager, size), rover(FirstBlock()) {
  BlockHeader* block = FirstBlock();
  block->handle = nullptr;
  block->size = static_cast<uint32_t>(MaxFree());
  block->padding = 0;
  block->flags = 0;
  BlockHeader* end = EndMarker();
  end->handle = nullptr;
  end->size = 0;
  end->padding = 0;
  end->flags = kBlockInUse;
  free = MaxFree();
  IndexFree(block);
}

void* MemBlockHeap::AllocBlock(int32_t size) {
  BlockHeader* block = TakeBlock(size);
  return block ? DataOf(block) : nullptr;
}

BlockHeader* MemBlockHeap::TakeBlock(int32_t size) {
  if (size < 0 || size > kMaxRequest) return nullptr;
  const int32_t need = size + static_cast<int32_t>(kBlockHeaderSize);
  if (free < need) return nullptr;
  BlockHeader* block = FindFree(static_cast<uint32_t>(need));
  // A successful compaction (handle heaps) leaves the rover at a free block that is big enough.
  if (!block && Compact(need)) block = FindFree(static_cast<uint32_t>(need));
  if (!block) return nullptr;
  Split(block, size);
  block->flags = kBlockInUse;
  UnindexFree(block);
  AddFree(-static_cast<int32_t>(block->size));
  rover = NextBlock(block);
  return block;
}

// Next fit from the rover, wrapping once round the heap. A free block too small for the request
// swallows a free block that follows it and is looked at again, so runs of freed blocks are
// merged lazily by the search. Blocks in use take no part, so the walk goes from free block to
// free block through the index; the next free block is found before the current header is read,
// and it follows directly exactly when it starts where the current block ends. The end marker is
// never free, so a merge never wraps.
BlockHeader* MemBlockHeap::FindFree(uint32_t need) {
  BlockHeader* const start = rover;
  BlockHeader* block = FreeAtOrAfter(start);
  bool wrapped = false;
  for (;;) {
    if (!block) {
      if (wrapped) return nullptr;
      wrapped = true;
      block = FreeAtOrAfter(FirstBlock());
      if (!block) return nullptr;
    }
    if (wrapped && block >= start) return nullptr;
    BlockHeader* const nextFree = FreeAtOrAfter(reinterpret_cast<char*>(block) + 4);
    if (block->size >= need) return block;
    if (nextFree != Following(block)) {
      block = nextFree;
      continue;
    }
    Merge(block, nextFree);
    if (nextFree == start) return block->size >= need ? block : nullptr;
  }
}

// Cuts the block to the request rounded up to 4 when the rest can hold a block of its own;
// otherwise the whole capacity is kept. Answers the data capacity; padding records the excess.
int32_t MemBlockHeap::Split(BlockHeader* block, int32_t size) {
  const uint32_t rounded = RoundUp4(static_cast<uint32_t>(size));
  const uint32_t capacity = block->size - kBlockHeaderSize;
  if (capacity < rounded || capacity % 4 != 0) {
    QV_RAISE(kErrBadArgument, size);
    return 0;
  }
  uint32_t result = capacity;
  if (capacity - rounded >= kBlockHeaderSize) {
    block->size = rounded + kBlockHeaderSize;
    BlockHeader* rest = Following(block);
    rest->handle = nullptr;
    rest->size = capacity - rounded;
    rest->padding = 0;
    rest->flags = 0;
    IndexFree(rest);
    BlockHeader* after = Following(rest);
    if (!(after->flags & kBlockInUse)) Merge(rest, after);
    result = rounded;
  }
  block->padding = static_cast<uint16_t>(result - static_cast<uint32_t>(size));
  return static_cast<int32_t>(result);
}

// Joins a block with the one right after it. The free count changes only when a free block
// joins one in use (or the reverse).
void MemBlockHeap::Merge(BlockHeader* block, BlockHeader* following) {
  if (Following(block) != following || following->size == 0) {
    QV_RAISE(kErrBadArgument, 0);
    return;
  }
  const uint32_t added = following->size;
  const bool blockInUse = (block->flags & kBlockInUse) != 0;
  const bool followingInUse = (following->flags & kBlockInUse) != 0;
  block->padding = 0;
  block->size += added;
  if (!followingInUse) UnindexFree(following);
  if (blockInUse && !followingInUse) AddFree(-static_cast<int32_t>(added));
  if (!blockInUse && followingInUse) AddFree(static_cast<int32_t>(added));
  if (rover == following) rover = block;
}

void MemBlockHeap::MergeFollowing(BlockHeader* block) {
  for (;;) {
    BlockHeader* following = Following(block);
    if (following->flags & kBlockInUse) return;
    Merge(block, following);
  }
}

// The free count can never leave 0..MaxFree; if it does, the heap's headers are broken.
void MemBlockHeap::AddFree(int32_t bytes) {
  free += bytes;
  if (free < 0 || free > MaxFree()) QV_RAISE(kErrBadArgument, free);
}

void MemBlockHeap::IndexFree(const BlockHeader* block) {
  const uint32_t position = IndexPosition(block);
  Index()[position / 32] |= 1u << (position % 32);
  Summary()[position / 1024] |= 1u << (position / 32 % 32);
}

void MemBlockHeap::UnindexFree(const BlockHeader* block) {
  const uint32_t position = IndexPosition(block);
  uint32_t& word = Index()[position / 32];
  word &= ~(1u << (position % 32));
  if (!word) Summary()[position / 1024] &= ~(1u << (position / 32 % 32));
}

BlockHeader* MemBlockHeap::FreeAtOrAfter(const void* address) const {
  const uint32_t position = IndexPosition(address);
  const uint32_t words = IndexWords(regionSize);
  uint32_t word = position / 32;
  uint32_t bits = Index()[word] & (~0u << (position % 32));
  if (!bits) {
    // The next index word that is not zero, from the summary.
    const uint32_t* const summary = Summary();
    const uint32_t summaryWords = (words + 31) / 32;
    if (++word >= words) return nullptr;
    uint32_t group = word / 32;
    uint32_t marks = summary[group] & (~0u << (word % 32));
    while (!marks) {
      if (++group >= summaryWords) return nullptr;
      marks = summary[group];
    }
    word = group * 32 + LowestSetBit(marks);
    bits = Index()[word];
  }
  const uint32_t found = word * 32 + LowestSetBit(bits);
  return reinterpret_cast<BlockHeader*>(RegionStart() + 4 * found);
}

bool MemBlockHeap::IsIndexedFree(const BlockHeader* block) const {
  const uint32_t position = IndexPosition(block);
  return (Index()[position / 32] >> (position % 32)) & 1;
}

int32_t MemBlockHeap::IndexedFreeCount() const {
  int32_t count = 0;
  const uint32_t words = IndexWords(regionSize);
  for (uint32_t word = 0; word < words; ++word) count += CountBits(Index()[word]);
  return count;
}

bool MemBlockHeap::IsWellFormed(const BlockHeader* block) const {
  const char* start = reinterpret_cast<const char*>(block);
  if (start < reinterpret_cast<const char*>(FirstBlock())) return false;
  if ((start - RegionStart()) % 4 != 0) return false;
  if ((block->flags & ~(kBlockLocked | kBlockInUse | kBlockCells)) != 0) return false;
  if (block->padding >= kBlockHeaderSize) return false;
  if (block->size < kBlockHeaderSize || block->size % 4 != 0) return false;
  return block->size <= static_cast<uint32_t>(reinterpret_cast<char*>(EndMarker()) - start);
}

BlockHeader* MemBlockHeap::CheckedHeader(void* address) {
  const char* p = static_cast<const char*>(address);
  if (!address || p < static_cast<char*>(DataOf(FirstBlock())) ||
      p > reinterpret_cast<char*>(EndMarker()) || !IsWellFormed(HeaderOf(address))) {
    QV_RAISE(kErrBadArgument, reinterpret_cast<intptr_t>(address));
    return nullptr;
  }
  return HeaderOf(address);
}

void MemBlockHeap::Free(void* address) {
  BlockHeader* block = CheckedHeader(address);
  if (!block) return;
  if (!(block->flags & kBlockInUse)) {
    QV_RAISE(kErrFreedTwice, reinterpret_cast<intptr_t>(address));
    return;
  }
  // Handle cells stay valid for the whole run: their blocks are never given back.
  if (block->flags & kBlockCells) {
    QV_RAISE(kErrBadArgument, reinterpret_cast<intptr_t>(address));
    return;
  }
  ReleaseBlock(block);
}

// The last block going destroys the heap; otherwise free neighbours that follow are joined now
// and those before it when a search passes them.
void MemBlockHeap::ReleaseBlock(BlockHeader* block) {
  block->flags = 0;
  block->handle = nullptr;
  block->padding = 0;
  IndexFree(block);
  AddFree(static_cast<int32_t>(block->size));
  rover = block;
  if (free == MaxFree()) {
    Dispose(1);
    return;
  }
  MergeFollowing(block);
}

int32_t MemBlockHeap::UsableSize(void* address) {
  BlockHeader* block = CheckedHeader(address);
  return block ? RequestedSize(block) : 0;
}

int32_t MemBlockHeap::IsFree(void* address) {
  BlockHeader* block = CheckedHeader(address);
  return block && !(block->flags & kBlockInUse) ? 1 : 0;
}

int32_t MemBlockHeap::IsValid(void* address) {
  if (!Contains(address)) {
    QV_RAISE(kErrBadArgument, reinterpret_cast<intptr_t>(address));
    return 0;
  }
  const char* p = static_cast<const char*>(address);
  if (p < static_cast<char*>(DataOf(FirstBlock())) || p > reinterpret_cast<char*>(EndMarker()))
    return 0;
  BlockHeader* block = HeaderOf(address);
  if (!IsWellFormed(block)) return 0;
  if (!block->handle) return (block->flags & kBlockLocked) ? 0 : 1;
  // The cell is read only when it lies in heap memory, where cells live.
  if (!(block->flags & kBlockInUse) || !owner->FindHeap(block->handle)) return 0;
  return *block->handle == address ? 1 : 0;
}

void* MemBlockHeap::Realloc(void* address, int32_t size, MemAllocFunc alloc) {
  return ResizeBlock(address, size, alloc);
}

// The padding changes only when the resize succeeds, so a failed one leaves the block as it was.
void* MemBlockHeap::ResizeBlock(void* address, int32_t size, MemAllocFunc alloc) {
  if (!address) {
    QV_RAISE(kErrBadArgument, 0);
    return nullptr;
  }
  BlockHeader* block = CheckedHeader(address);
  if (!block) return nullptr;
  if (!(block->flags & kBlockInUse)) {
    QV_RAISE(kErrBadArgument, reinterpret_cast<intptr_t>(address));
    return nullptr;
  }
  if (size < 0 || size > kMaxRequest) return nullptr;
  const uint32_t capacity = block->size - kBlockHeaderSize;
  if (static_cast<uint32_t>(size) == capacity) {
    block->padding = 0;
    return address;
  }
  if (static_cast<uint32_t>(size) > capacity) {
    BlockHeader* following = Following(block);
    if (following->flags & kBlockInUse) return MoveBlock(block, size, alloc);
    MergeFollowing(following);
    if (following->size < static_cast<uint32_t>(size) - capacity)
      return MoveBlock(block, size, alloc);
    Merge(block, following);
  }
  const uint32_t before = block->size;
  Split(block, size);
  AddFree(static_cast<int32_t>(before - block->size));
  rover = NextBlock(block);
  return address;
}

// Growth that cannot happen in place. Getting the new memory may compact this very heap (handle
// heaps), so a handle block's data is found again through its cell before it is copied.
void* MemBlockHeap::MoveBlock(BlockHeader* block, int32_t size, MemAllocFunc alloc) {
  if (block->flags & kBlockLocked) {
    QV_RAISE(kErrNoRoom, size);
    return nullptr;
  }
  void** handle = block->handle;
  void* moved = alloc ? alloc(owner, size) : owner->AllocBlock(size);
  if (!moved) return nullptr;
  if (handle) block = HeaderOf(*handle);
  const uint32_t capacity = block->size - kBlockHeaderSize;
  const uint32_t kept = static_cast<uint32_t>(size) < capacity ? size : capacity;
  memmove(moved, DataOf(block), kept);
  ReleaseBlock(block);
  return moved;
}

void* MemBlockHeap::Duplicate(void* address) {
  BlockHeader* block = CheckedHeader(address);
  if (!block) return nullptr;
  const int32_t size = RequestedSize(block);
  BlockHeader* copy = TakeBlock(size);
  void* data = copy ? DataOf(copy) : owner->AllocBlock(size);
  if (data) memcpy(data, address, size);
  return data;
}
