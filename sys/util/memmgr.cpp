// The memory manager: allocation across its heaps, the sorted heap table and the exit handling.
#include "memmgr.h"

#include "memblkh.h"
#include "memhnd.h"
#include "memobj.h"
#include "udatamgr.h"
#include "uraise.h"

#include <stdlib.h>
#include <string.h>
#include <new>

static const char kModule[] = ".\\memmgr";

MemMgr::MemMgr()
    : ring(nullptr),
      lastBlockHeap(nullptr),
      lastHandleHeap(nullptr),
      lastObjectHeap(nullptr),
      heapCount(0) {}

// The size-class path: the heap that served the last object request is asked first, as the walk
// would; when it is an object heap of this module, without a call through its table, and when
// it answers the walk is not begun.
void* MemMgr::AllocObject(int32_t size) {
  if (size == 0) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, nullptr);
  MemHeap* last = lastObjectHeap;
  if (!MemObjectHeap::IsKindOf(last)) return Allocate<HeapKind::Object>(size, nullptr);
  ring = last;
  if (void* slot = static_cast<MemObjectHeap*>(last)->TakeSlot(size)) return slot;
  return Allocate<HeapKind::Object>(size, last);
}

void* MemMgr::AllocBlock(int32_t size) { return Allocate<HeapKind::Block>(size, nullptr); }

void** MemMgr::AllocHandle(int32_t size) {
  return static_cast<void**>(Allocate<HeapKind::Handle>(size, nullptr));
}

template <MemMgr::HeapKind kind>
MemHeap*& MemMgr::LastHeap() {
  if (kind == HeapKind::Object) return lastObjectHeap;
  if (kind == HeapKind::Block) return lastBlockHeap;
  return lastHandleHeap;
}

// The heap's slot for the kind; heaps of the other kinds answer null.
template <MemMgr::HeapKind kind>
static void* AskHeap(MemHeap* heap, int32_t size) {
  if (kind == MemMgr::HeapKind::Object) return heap->AllocObject(size);
  if (kind == MemMgr::HeapKind::Block) return heap->AllocBlock(size);
  return heap->AllocHandle(size);
}

// A new heap lists itself and becomes the ring entry.
template <MemMgr::HeapKind kind>
static MemHeap* CreateHeap(MemMgr* manager, int32_t size) {
  if (kind == MemMgr::HeapKind::Object) return MemObjectHeap::Create(manager, size);
  if (kind == MemMgr::HeapKind::Block) return MemBlockHeap::Create(manager, size);
  return MemHandleHeap::Create(manager, size);
}

// One walk round the ring from the heap that served the last request of this kind; a new heap
// only when none of the others could serve. A heap that was asked already (and answered null,
// which changes nothing) is passed over.
template <MemMgr::HeapKind kind>
QV_NOINLINE void* MemMgr::Allocate(int32_t size, const MemHeap* asked) {
  MemHeap*& last = LastHeap<kind>();
  if (last) ring = last;
  if (MemHeap* start = ring) {
    MemHeap* heap = start;
    do {
      if (heap != asked) {
        if (void* memory = AskHeap<kind>(heap, size)) {
          last = heap;
          return memory;
        }
      }
      heap = heap->next;
    } while (heap != start);
  }
  if (heapCount >= kMaxHeaps) QV_RAISE_RETURN_VALUE(kErrNoMemory, heapCount, nullptr);
  MemHeap* heap = CreateHeap<kind>(this, size);
  if (!heap) return nullptr;
  void* memory = AskHeap<kind>(heap, size);
  if (memory) last = heap;
  return memory;
}

void MemMgr::AddHeap(MemHeap* heap) {
  if (!heap) QV_RAISE_RETURN(kErrBadArgument, 0);
  int32_t position = 0;
  if (FindHeap(heap, &position) == heap) return;
  if (heapCount >= kMaxHeaps) QV_RAISE_RETURN(kErrNoMemory, heapCount);
  if (ring) {
    heap->next = ring->next;
    ring->next = heap;
  } else {
    heap->next = heap;
  }
  ring = heap;
  memmove(&heaps[position + 1], &heaps[position], (heapCount - position) * sizeof(heaps[0]));
  heaps[position] = heap;
  heapCount++;
}

void MemMgr::Unlink(MemHeap* heap) {
  if (heap->next == heap) {
    if (ring == heap) ring = nullptr;
    return;
  }
  MemHeap* before = heap;
  while (before->next != heap) before = before->next;
  before->next = heap->next;
  if (ring == heap) ring = heap->next;
}

void MemMgr::RemoveHeap(MemHeap* heap) {
  int32_t position = 0;
  if (!heap || FindHeap(heap, &position) != heap) return;
  Unlink(heap);
  if (lastBlockHeap == heap) lastBlockHeap = nullptr;
  if (lastHandleHeap == heap) lastHandleHeap = nullptr;
  if (lastObjectHeap == heap) lastObjectHeap = nullptr;
  heapCount--;
  memmove(&heaps[position], &heaps[position + 1], (heapCount - position) * sizeof(heaps[0]));
}

MemMgr::HeapHint MemMgr::hints[MemMgr::kHintCount];

MemHeap* MemMgr::FindHeap(const void* address, int32_t* position) const {
  if (MemHeap* heap = HintedHeap(address, position)) return heap;
  int32_t found = 0;
  MemHeap* heap = SearchHeaps(address, &found);
  if (heap) {
    HeapHint& hint = HintFor(address);
    hint.heap = heap;
    hint.position = found;
  }
  if (position) *position = found;
  return heap;
}

// A binary search over the heaps' start addresses (a heap is at the start of its region): it
// narrows to the last heap that starts at or below the address without branching on the data,
// and reads a heap's header only to check that one region.
MemHeap* MemMgr::SearchHeaps(const void* address, int32_t* position) const {
  const char* p = static_cast<const char*>(address);
  int32_t count = heapCount;
  if (count == 0) {
    *position = 0;
    return nullptr;
  }
  MemHeap* const* base = heaps;
  while (count > 1) {
    const int32_t half = count / 2;
    base = p >= base[half]->RegionStart() ? base + half : base;
    count -= half;
  }
  MemHeap* heap = *base;
  const bool above = p >= heap->RegionStart();
  const int32_t index = static_cast<int32_t>(base - heaps);
  if (above && p < heap->RegionEnd()) {
    *position = index;
    return heap;
  }
  *position = above ? index + 1 : index;
  return nullptr;
}

MemHeap* MemMgr::FindHeapChecked(const void* address, int32_t mustExist) const {
  MemHeap* heap = FindHeap(address);
  if (!heap && mustExist) QV_RAISE(kErrNotInHeap, reinterpret_cast<intptr_t>(address));
  return heap;
}

int32_t MemMgr::IsHeapMemory(const void* address, int32_t validate) const {
  if (!address) return 0;
  MemHeap* heap = FindHeap(address);
  if (!heap) return 0;
  return validate ? heap->IsValid(const_cast<void*>(address)) : 1;
}

// Heap destruction may reach the memory functions, which find the manager through slot 0: this
// manager stands there while its heaps go. Each heap's next link is taken before the heap is
// destroyed; the walk ends when that link names a heap that is gone (the last one names itself).
void MemMgr::DestroyHeaps() {
  AppContext* context = GetContext(0);
  void* previous = context ? context->slots[kSlotMemoryManager] : nullptr;
  const bool standIn = context && previous != this;
  if (standIn) {
    context->SetSlot(kSlotMemoryManager, nullptr);
    context->SetSlot(kSlotMemoryManager, this);
  }
  DropHandleCells(this);
  MemHeap* heap = ring;
  while (heap) {
    MemHeap* following = heap->next;
    heap->Dispose(1);
    heap = IsListed(following) ? following : nullptr;
  }
  if (standIn) {
    context->SetSlot(kSlotMemoryManager, nullptr);
    context->SetSlot(kSlotMemoryManager, previous);
  }
}

// The manager is built in place in static storage, so no static constructor order is involved;
// its storage outlives every static destructor.
alignas(MemMgr) static unsigned char gMemMgrStorage[sizeof(MemMgr)];
static MemMgr* gMemMgr;

static void ExitMemoryManager() {
  if (gMemMgr) gMemMgr->DestroyHeaps();
}

void StartMemoryManager() {
  if (gMemMgr) return;
  gMemMgr = new (gMemMgrStorage) MemMgr();
  atexit(ExitMemoryManager);
  InstallService(kSlotMemoryManager, gMemMgr);
}

MemMgr* GetMemMgr() { return static_cast<MemMgr*>(GetService(kSlotMemoryManager)); }
