// The block heap: next-fit allocation over headed blocks, merging free neighbours on the way.
#include "memblkh.h"

#include "memmgr.h"
#include "ubits.h"
#include "uraise.h"

#include <string.h>
#include <new>

static const char kModule[] = ".\\memblkh";

static uint32_t RoundUp4(uint32_t size) { return (size + 3) & ~3u; }

namespace {

// The 0-based index of the lowest or the highest set bit of a nonzero word. Isolating the lowest
// bit (or filling in all bits below the highest) and multiplying by a de Bruijn sequence leaves a
// distinct pattern in the top five bits.
uint32_t LowestSetBit(uint32_t bits) {
  static const uint8_t kPositions[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                         15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                         16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
  return kPositions[((bits & (0u - bits)) * 0x077CB531u) >> 27];
}

uint32_t HighestSetBit(uint32_t bits) {
  static const uint8_t kPositions[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16,
                                         18, 22, 25, 3,  30, 8,  12, 20, 28, 15, 17,
                                         24, 7,  19, 27, 23, 6,  26, 5,  4,  31};
  bits |= bits >> 1;
  bits |= bits >> 2;
  bits |= bits >> 4;
  bits |= bits >> 8;
  bits |= bits >> 16;
  return kPositions[(bits * 0x07C4ACDDu) >> 27];
}

// One bitmap of a heap's index: a bit per 4-byte position of the region, then a summary with a
// bit per word that is not zero, so that searches skip empty stretches 128 bytes of bitmap at a
// time.
class PositionMap {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  static uint32_t WordsFor(uint32_t regionSize) { return (regionSize + 127) / 128; }
  static uint32_t SpanFor(uint32_t regionSize) {
    const uint32_t words = WordsFor(regionSize);
    return words + (words + 31) / 32;
  }

  PositionMap(uint32_t* base, uint32_t regionSize)
      : words(base), count(WordsFor(regionSize)), summary(base + count) {}

  bool Test(uint32_t position) const { return (words[position / 32] >> (position % 32)) & 1; }
  void Set(uint32_t position) {
    words[position / 32] |= 1u << (position % 32);
    summary[position / 1024] |= 1u << (position / 32 % 32);
  }
  void Clear(uint32_t position) {
    uint32_t& word = words[position / 32];
    word &= ~(1u << (position % 32));
    if (!word) summary[position / 1024] &= ~(1u << (position / 32 % 32));
  }
  void Put(uint32_t position, bool on) {
    if (on) {
      Set(position);
    } else {
      Clear(position);
    }
  }

  // The first position at or after `position` that is set here or in `other`.
  uint32_t NextSet(uint32_t position, const PositionMap& other) const {
    uint32_t word = position / 32;
    uint32_t bits = (words[word] | other.words[word]) & (~0u << (position % 32));
    if (!bits) {
      if (++word >= count) return kNone;
      const uint32_t groups = (count + 31) / 32;
      uint32_t group = word / 32;
      uint32_t marks = (summary[group] | other.summary[group]) & (~0u << (word % 32));
      while (!marks) {
        if (++group >= groups) return kNone;
        marks = summary[group] | other.summary[group];
      }
      word = group * 32 + LowestSetBit(marks);
      bits = words[word] | other.words[word];
    }
    return word * 32 + LowestSetBit(bits);
  }

  // The last position before `position` that is set.
  uint32_t PreviousSet(uint32_t position) const {
    uint32_t word = position / 32;
    uint32_t bits = words[word] & ((1u << (position % 32)) - 1);
    if (!bits) {
      if (word == 0) return kNone;
      --word;
      uint32_t group = word / 32;
      uint32_t marks = summary[group] & (~0u >> (31 - word % 32));
      while (!marks) {
        if (group == 0) return kNone;
        marks = summary[--group];
      }
      word = group * 32 + HighestSetBit(marks);
      bits = words[word];
    }
    return word * 32 + HighestSetBit(bits);
  }

  int32_t Count() const {
    int32_t set = 0;
    for (uint32_t word = 0; word < count; ++word) set += CountBits(words[word]);
    return set;
  }

 private:
  uint32_t* words;
  uint32_t count;
  uint32_t* summary;
};

// The bitmaps of a heap, which follow its region in the order of the marks. Taken once per
// operation: the heap's fields are read once, not again after every store into a bitmap.
class HeapIndex {
 public:
  explicit HeapIndex(const MemBlockHeap* heap)
      : base(reinterpret_cast<uint32_t*>(heap->RegionEnd())),
        regionSize(heap->regionSize),
        span(PositionMap::SpanFor(regionSize)) {}

  PositionMap operator[](uint32_t mark) const {
    return PositionMap(base + mark * span, regionSize);
  }

 private:
  uint32_t* base;
  uint32_t regionSize;
  uint32_t span;
};

// The size marks a search for `need` bytes reads: every free block at least that big has it.
MemBlockHeap::FreeMark SizeMarkFor(uint32_t need) {
  if (need >= 768) return MemBlockHeap::kMarkFrom768;
  if (need >= 256) return MemBlockHeap::kMarkFrom256;
  return MemBlockHeap::kMarkFree;
}

}  // namespace

// The bitmap of block starts follows those of the free marks.
static const uint32_t kStartMap = MemBlockHeap::kMarkCount;

uint32_t MemBlockHeap::IndexBytes(uint32_t regionSize) {
  return 4 * (kMarkCount + 1) * PositionMap::SpanFor(regionSize);
}

void MemBlockHeap::IndexFree(BlockHeader* block, bool afterBlockInUse) {
  HeapIndex(this)[kMarkFree].Set(PositionOf(block));
  RemarkFree(block);
  if (!afterBlockInUse) MarkBefore(block, true);
}

void MemBlockHeap::UnindexFree(const BlockHeader* block) {
  const HeapIndex index(this);
  const uint32_t position = PositionOf(block);
  for (uint32_t mark = 0; mark < kMarkCount; ++mark) index[mark].Clear(position);
}

void MemBlockHeap::RemarkFree(BlockHeader* block) {
  const HeapIndex index(this);
  const uint32_t position = PositionOf(block);
  const uint32_t size = block->size;
  index[kMarkFrom256].Put(position, size >= 256);
  index[kMarkFrom768].Put(position, size >= 768);
  index[kMarkMergeable].Put(position, index[kMarkFree].Test(PositionOf(Following(block))));
}

// The free block right before this one, if there is one, is mergeable exactly while this one is
// free.
void MemBlockHeap::MarkBefore(const BlockHeader* block, bool mergeable) {
  const HeapIndex index(this);
  const uint32_t before = index[kMarkFree].PreviousSet(PositionOf(block));
  if (before == PositionMap::kNone || Following(BlockAt(before)) != block) return;
  index[kMarkMergeable].Put(before, mergeable);
}

bool MemBlockHeap::IsMarked(FreeMark mark, const BlockHeader* block) const {
  return HeapIndex(this)[mark].Test(PositionOf(block));
}

int32_t MemBlockHeap::MarkCount(FreeMark mark) const { return HeapIndex(this)[mark].Count(); }

void MemBlockHeap::MarkStart(const BlockHeader* block) {
  HeapIndex(this)[kStartMap].Set(PositionOf(block));
}

void MemBlockHeap::UnmarkStart(const BlockHeader* block) {
  HeapIndex(this)[kStartMap].Clear(PositionOf(block));
}

bool MemBlockHeap::IsBlockStart(const BlockHeader* block) const {
  return HeapIndex(this)[kStartMap].Test(PositionOf(block));
}

int32_t MemBlockHeap::BlockStartCount() const { return HeapIndex(this)[kStartMap].Count(); }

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

const void* MemBlockHeap::gKind;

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
  gKind = *reinterpret_cast<void* const*>(this);
  MarkStart(block);
  IndexFree(block, true);
}

void* MemBlockHeap::AllocBlock(int32_t size) {
  BlockHeader* block = TakeBlock(size);
  return block ? DataOf(block) : nullptr;
}

BlockHeader* MemBlockHeap::TakeBlock(int32_t size) {
  if (size < 0 || size > kMaxRequest) return nullptr;
  const int32_t need = size + static_cast<int32_t>(kBlockHeaderSize);
  if (free < need) return nullptr;
  BlockHeader* start = rover;
  BlockHeader* block = FindFree(static_cast<uint32_t>(need));
  // A successful compaction (handle heaps) leaves the rover at a free block that is big enough.
  if (!block && Compact(need)) {
    start = rover;
    block = FindFree(static_cast<uint32_t>(need));
  }
  if (!block) return nullptr;
  block->flags = kBlockInUse;
  UnindexFree(block);
  // Only the block a search started at can have a free block right before it: any other would
  // have been merged into that one.
  if (block == start) MarkBefore(block, false);
  Split(block, size);
  AddFree(-static_cast<int32_t>(block->size));
  rover = NextBlock(block);
  return block;
}

// Next fit from the rover, wrapping once round the heap. A free block too small for the request
// swallows a free block that follows it and is looked at again, so runs of freed blocks are
// merged lazily by the search. The walk skips, through the index, every block that would change
// nothing: blocks in use, and free blocks too small and followed by a block in use. The end
// marker is never free, so a merge never wraps.
BlockHeader* MemBlockHeap::FindFree(uint32_t need) {
  const HeapIndex index(this);
  const PositionMap sized = index[SizeMarkFor(need)];
  const PositionMap mergeable = index[kMarkMergeable];
  auto nextCandidate = [&](const void* address) -> BlockHeader* {
    const uint32_t position = sized.NextSet(PositionOf(address), mergeable);
    return position == PositionMap::kNone ? nullptr : BlockAt(position);
  };
  BlockHeader* const start = rover;
  BlockHeader* block = nextCandidate(start);
  bool wrapped = false;
  for (;;) {
    if (!block) {
      if (wrapped) return nullptr;
      wrapped = true;
      block = nextCandidate(FirstBlock());
      if (!block) return nullptr;
    }
    if (wrapped && block >= start) return nullptr;
    if (block->size >= need) return block;
    if (!mergeable.Test(PositionOf(block))) {
      block = nextCandidate(reinterpret_cast<char*>(block) + 4);
      continue;
    }
    BlockHeader* following = Following(block);
    Merge(block, following);
    if (following == start) return block->size >= need ? block : nullptr;
  }
}

// Cuts the block to the request rounded up to 4 when the rest can hold a block of its own;
// otherwise the whole capacity is kept. Answers the data capacity; padding records the excess.
int32_t MemBlockHeap::Split(BlockHeader* block, int32_t size) {
  const uint32_t rounded = RoundUp4(static_cast<uint32_t>(size));
  const uint32_t capacity = block->size - kBlockHeaderSize;
  if (capacity < rounded || capacity % 4 != 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, size, 0);
  uint32_t result = capacity;
  if (capacity - rounded >= kBlockHeaderSize) {
    block->size = rounded + kBlockHeaderSize;
    BlockHeader* rest = Following(block);
    rest->handle = nullptr;
    rest->size = capacity - rounded;
    rest->padding = 0;
    rest->flags = 0;
    MarkStart(rest);
    IndexFree(rest, true);
    BlockHeader* after = Following(rest);
    if (!(after->flags & kBlockInUse)) Merge(rest, after);
    if (!(block->flags & kBlockInUse)) RemarkFree(block);
    result = rounded;
  }
  block->padding = static_cast<uint16_t>(result - static_cast<uint32_t>(size));
  return static_cast<int32_t>(result);
}

// Joins a block with the one right after it. The free count changes only when a free block
// joins one in use (or the reverse).
void MemBlockHeap::Merge(BlockHeader* block, BlockHeader* following) {
  if (Following(block) != following || following->size == 0) QV_RAISE_RETURN(kErrBadArgument, 0);
  const uint32_t added = following->size;
  const bool blockInUse = (block->flags & kBlockInUse) != 0;
  const bool followingInUse = (following->flags & kBlockInUse) != 0;
  block->padding = 0;
  block->size += added;
  UnmarkStart(following);
  if (!followingInUse) UnindexFree(following);
  if (!blockInUse) RemarkFree(block);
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

QV_ALWAYS_INLINE bool MemBlockHeap::IsWellFormed(const BlockHeader* block) const {
  const char* start = reinterpret_cast<const char*>(block);
  if (start < reinterpret_cast<const char*>(FirstBlock())) return false;
  if ((start - RegionStart()) % 4 != 0) return false;
  if ((block->flags & ~(kBlockLocked | kBlockInUse | kBlockCells)) != 0) return false;
  if (block->padding >= kBlockHeaderSize) return false;
  if (block->size < kBlockHeaderSize || block->size % 4 != 0) return false;
  return block->size <= static_cast<uint32_t>(reinterpret_cast<char*>(EndMarker()) - start);
}

// An address inside a block's data whose bytes before it look like a header is refused: the
// index knows where blocks start.
BlockHeader* MemBlockHeap::CheckedHeader(void* address) {
  const char* p = static_cast<const char*>(address);
  if (!address || p < static_cast<char*>(DataOf(FirstBlock())) ||
      p > reinterpret_cast<char*>(EndMarker()) || !IsWellFormed(HeaderOf(address)) ||
      !IsBlockStart(HeaderOf(address))) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(address), nullptr);
  }
  return HeaderOf(address);
}

BlockHeader* MemBlockHeap::InUseHeader(void* address) {
  BlockHeader* block = CheckedHeader(address);
  if (block && !(block->flags & kBlockInUse)) {
    QV_RAISE_RETURN_VALUE(kErrFreedTwice, reinterpret_cast<intptr_t>(address), nullptr);
  }
  return block;
}

void MemBlockHeap::Free(void* address) {
  BlockHeader* block = InUseHeader(address);
  if (!block) return;
  // Handle cells stay valid for the whole run: their blocks are never given back.
  if (block->flags & kBlockCells) {
    QV_RAISE_RETURN(kErrBadArgument, reinterpret_cast<intptr_t>(address));
  }
  ReleaseBlock(block);
}

// The last block going destroys the heap; otherwise free neighbours that follow are joined now
// and those before it when a search passes them.
void MemBlockHeap::ReleaseBlock(BlockHeader* block) {
  block->flags = 0;
  block->handle = nullptr;
  block->padding = 0;
  AddFree(static_cast<int32_t>(block->size));
  rover = block;
  if (free == MaxFree()) {
    Dispose(1);
    return;
  }
  IndexFree(block, false);
  MergeFollowing(block);
}

// A free block has no size anyone asked for.
int32_t MemBlockHeap::UsableSize(void* address) {
  BlockHeader* block = CheckedHeader(address);
  if (block && !(block->flags & kBlockInUse)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(address), 0);
  }
  return block ? RequestedSize(block) : 0;
}

int32_t MemBlockHeap::IsFree(void* address) {
  BlockHeader* block = CheckedHeader(address);
  return block && !(block->flags & kBlockInUse) ? 1 : 0;
}

int32_t MemBlockHeap::IsValid(void* address) {
  if (!Contains(address)) {
    QV_RAISE_RETURN_VALUE(kErrBadArgument, reinterpret_cast<intptr_t>(address), 0);
  }
  const char* p = static_cast<const char*>(address);
  if (p < static_cast<char*>(DataOf(FirstBlock())) || p > reinterpret_cast<char*>(EndMarker()))
    return 0;
  BlockHeader* block = HeaderOf(address);
  if (!IsWellFormed(block) || !IsBlockStart(block)) return 0;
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
  if (!address) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, nullptr);
  BlockHeader* block = InUseHeader(address);
  if (!block) return nullptr;
  if (size < 0 || size > kMaxRequest) return nullptr;
  const uint32_t capacity = block->size - kBlockHeaderSize;
  if (static_cast<uint32_t>(size) == capacity) {
    block->padding = 0;
    return address;
  }
  // A size within the capacity that leaves too little for a split only changes the padding:
  // the common case of a text growing or shrinking by a character.
  const uint32_t rounded = (static_cast<uint32_t>(size) + 3u) & ~3u;
  if (static_cast<uint32_t>(size) < capacity && capacity - rounded < kBlockHeaderSize) {
    block->padding = static_cast<uint16_t>(capacity - static_cast<uint32_t>(size));
    rover = NextBlock(block);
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

// The steps of ResizeBlock for the cases it handles without moving anything but the boundary
// of one free block, in the same order and through the same index upkeep, so every header, mark,
// count and the rover end as ResizeBlock leaves them. The checks are InUseHeader's, answered
// with null instead of an error.
void* MemBlockHeap::ResizeInPlace(void* address, int32_t size) {
  const char* p = static_cast<const char*>(address);
  if (!address || p < static_cast<char*>(DataOf(FirstBlock())) ||
      p > reinterpret_cast<char*>(EndMarker()))
    return nullptr;
  BlockHeader* block = HeaderOf(address);
  const HeapIndex index(this);
  if (!IsWellFormed(block) || !(block->flags & kBlockInUse) ||
      !index[kStartMap].Test(PositionOf(block)))
    return nullptr;
  if (size < 0 || size > kMaxRequest) return nullptr;
  const uint32_t capacity = block->size - kBlockHeaderSize;
  const uint32_t wanted = static_cast<uint32_t>(size);
  const uint32_t rounded = (wanted + 3u) & ~3u;
  if (wanted <= capacity) {
    if (wanted == capacity) {
      block->padding = 0;
      return address;
    }
    if (capacity - rounded >= kBlockHeaderSize) return nullptr;  // a split gives bytes back
    block->padding = static_cast<uint16_t>(capacity - wanted);
    rover = NextBlock(block);
    return address;
  }
  return GrowInPlace(block, size);
}

// Growth into the free block that follows, when no further free block follows that one.
void* MemBlockHeap::GrowInPlace(BlockHeader* block, int32_t size) {
  void* const address = DataOf(block);
  const uint32_t capacity = block->size - kBlockHeaderSize;
  const uint32_t wanted = static_cast<uint32_t>(size);
  const uint32_t rounded = (wanted + 3u) & ~3u;
  BlockHeader* following = Following(block);
  if (following->flags & kBlockInUse) return nullptr;
  BlockHeader* const after = Following(following);
  if (!(after->flags & kBlockInUse)) return nullptr;        // ResizeBlock merges first
  if (following->size < wanted - capacity) return nullptr;  // the block has to move
  const uint32_t rest = capacity + following->size - rounded;
  if (rest < kBlockHeaderSize || following->size == 0 || (capacity + following->size) % 4 != 0) {
    Merge(block, following);
    const uint32_t before = block->size;
    Split(block, size);
    AddFree(static_cast<int32_t>(before - block->size));
    rover = NextBlock(block);
    return address;
  }
  // What Merge and then Split do here, step for step, with the index taken once: the free block
  // after this one ends where it ended and starts `rounded - capacity` bytes later.
  const HeapIndex index(this);
  const uint32_t joined = following->size;
  block->padding = 0;
  block->size += joined;
  const uint32_t from = PositionOf(following);
  index[kStartMap].Clear(from);
  for (uint32_t mark = 0; mark < kMarkCount; ++mark) index[mark].Clear(from);
  AddFree(-static_cast<int32_t>(joined));
  block->size = rounded + kBlockHeaderSize;
  BlockHeader* const moved = Following(block);
  moved->handle = nullptr;
  moved->size = rest;
  moved->padding = 0;
  moved->flags = 0;
  const uint32_t to = PositionOf(moved);
  index[kStartMap].Set(to);
  index[kMarkFree].Set(to);
  index[kMarkFrom256].Put(to, rest >= 256);
  index[kMarkFrom768].Put(to, rest >= 768);
  index[kMarkMergeable].Put(to, index[kMarkFree].Test(PositionOf(after)));
  block->padding = static_cast<uint16_t>(rounded - wanted);
  AddFree(static_cast<int32_t>(rest));
  rover = moved;
  return address;
}

// Growth that cannot happen in place. Getting the new memory may compact this very heap (handle
// heaps), so a handle block's data is found again through its cell before it is copied.
void* MemBlockHeap::MoveBlock(BlockHeader* block, int32_t size, MemAllocFunc alloc) {
  if (block->flags & kBlockLocked) QV_RAISE_RETURN_VALUE(kErrNoRoom, size, nullptr);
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
  BlockHeader* block = InUseHeader(address);
  if (!block) return nullptr;
  const int32_t size = RequestedSize(block);
  BlockHeader* copy = TakeBlock(size);
  void* data = copy ? DataOf(copy) : owner->AllocBlock(size);
  if (data) memcpy(data, address, size);
  return data;
}
