// A private memory manager for tests: it can refuse the n-th allocation request, as an
// exhausted system does, and it starts empty so that heap usage and live pieces are exact.
#pragma once

#include "memblkh.h"
#include "memmgr.h"
#include "memobj.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "umem.h"
#include "uobjreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

// A manager that answers null for one chosen allocation of a kind, as an exhausted system does.
class FailingMemMgr : public MemMgr {
 public:
  enum Kind { kObject = 1, kBlock = 2, kHandle = 4, kAll = 7 };

  void* AllocObject(int32_t size) override {
    return Refuses(kObject) ? nullptr : MemMgr::AllocObject(size);
  }
  void* AllocBlock(int32_t size) override {
    return Refuses(kBlock) ? nullptr : MemMgr::AllocBlock(size);
  }
  void** AllocHandle(int32_t size) override {
    return Refuses(kHandle) ? nullptr : MemMgr::AllocHandle(size);
  }

  // The n-th request (1-based) of the kinds in the mask from now on answers null.
  void RefuseNth(int32_t n, int32_t kinds) {
    countdown = n;
    refusedKinds = kinds;
  }

  int32_t countdown = 0;
  int32_t refusedKinds = 0;

 private:
  bool Refuses(int32_t kind) {
    if (!(refusedKinds & kind) || countdown <= 0) return false;
    return --countdown == 0;
  }
};

// Every test runs on an empty manager of its own, so that heap usage is exact and nothing
// stays behind for the next test.
class PrivateHeapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::malloc(sizeof(FailingMemMgr));
    manager = new (storage) FailingMemMgr();
    previous = GetService(kSlotMemoryManager);
    SetService(kSlotMemoryManager, nullptr);
    SetService(kSlotMemoryManager, manager);
    // The first handle brings the block of handle cells, which is never given back; taking
    // it here keeps it out of the counts the tests compare. The three allocations also show
    // which virtual table each heap kind has.
    void* block = MemAlloc(4);
    void* object = MemAllocObject(4);
    MemHandle handle = MemAllocHandle(4);
    blockHeapKind = *reinterpret_cast<void**>(manager->FindHeap(block));
    objectHeapKind = *reinterpret_cast<void**>(manager->FindHeap(object));
    handleHeapKind = *reinterpret_cast<void**>(manager->FindHeap(*handle));
    MemFreeHandle(handle);
    MemFree(object);
    MemFree(block);
  }

  void TearDown() override {
    ForgetRunLongObjects();
    manager->DestroyHeaps();
    SetService(kSlotMemoryManager, nullptr);
    SetService(kSlotMemoryManager, previous);
    std::free(storage);
  }

  // Blocks, handle blocks and object slots in use, the blocks of handle cells not counted:
  // equal before and after an operation that left nothing behind, however the blocks were
  // split and merged on the way.
  int32_t LivePieces() const {
    int32_t pieces = 0;
    for (int32_t i = 0; i < manager->heapCount; i++) {
      MemHeap* heap = manager->heaps[i];
      const void* kind = *reinterpret_cast<void**>(heap);
      if (kind == objectHeapKind) {
        const MemObjectHeap* objects = static_cast<MemObjectHeap*>(heap);
        pieces += objects->SlotCount() - objects->free / int32_t(objects->slotSize);
      } else if (kind == blockHeapKind || kind == handleHeapKind) {
        const MemBlockHeap* blocks = static_cast<MemBlockHeap*>(heap);
        for (BlockHeader* b = blocks->FirstBlock(); b != blocks->EndMarker();
             b = MemBlockHeap::Following(b)) {
          if ((b->flags & kBlockInUse) && !(b->flags & kBlockCells)) pieces++;
        }
      } else {
        ADD_FAILURE() << "a heap of an unknown kind";
      }
    }
    return pieces;
  }

  // The registry's objects live until the end of the run; one made on this manager's heaps
  // would point into freed memory once they are gone and crash whichever test asks for its
  // class next. A test that makes such an object must make it before its heaps go in.
  void ForgetRunLongObjects() {
    ObjectRegistry* registry = GetServiceAs<ObjectRegistry>(kSlotObjectRegistry);
    if (!registry) return;
    for (ObjectEntry& entry : registry->entries) {
      if (entry.object && manager->FindHeap(entry.object)) {
        ADD_FAILURE() << "a registered object lives on the test's heaps";
        entry.object = nullptr;
        entry.owner = nullptr;
      }
    }
  }

  const void* blockHeapKind = nullptr;
  const void* objectHeapKind = nullptr;
  const void* handleHeapKind = nullptr;
  FailingMemMgr* manager = nullptr;
  void* storage = nullptr;
  void* previous = nullptr;
};

// The rounds of a refused-allocation sweep, whichever manager refuses: for n = 1, 2, ...
// `prepare` runs with nothing refused, `refuse(n)` arms the manager for the n-th request from
// now on, `operation` runs in a protected region, `pending()` tells whether the refusal never
// came (the operation completed), `refuse(0)` disarms the manager and `verify(n, code)` checks
// what the failure left (code 0 once the operation completed). Ends after the first n at which
// the operation completed and answers that n; gives up with a failure after `limit` rounds.
inline int32_t SweepRefusalRounds(const std::function<void(int32_t n)>& refuse,
                                  const std::function<bool()>& pending,
                                  const std::function<void()>& prepare,
                                  const std::function<void()>& operation,
                                  const std::function<void(int32_t n, int32_t code)>& verify,
                                  int32_t limit) {
  for (int32_t n = 1; n <= limit; n++) {
    prepare();
    refuse(n);
    const int32_t code = CaughtCode(operation);
    const bool completed = pending();
    refuse(0);
    verify(n, code);
    if (completed) {
      EXPECT_EQ(code, 0) << "the operation failed at round " << n << " without a refusal";
      return n;
    }
    if (code == 0) {
      ADD_FAILURE() << "round " << n << ": an allocation was refused and nothing was raised";
    }
  }
  ADD_FAILURE() << "the operation never completed within " << limit << " rounds";
  return limit;
}

// The refused-allocation sweep: for n = 1, 2, ... the n-th allocation request of the given kinds
// answers null while `operation` runs in a protected region; `verify(n, code)` then checks what
// the failure left (code 0 once the operation completed). Ends after the first n at which the
// operation completed and answers that n; gives up with a failure after `limit` rounds.
inline int32_t SweepRefusals(FailingMemMgr& manager, const std::function<void()>& operation,
                             const std::function<void(int32_t n, int32_t code)>& verify,
                             int32_t kinds = FailingMemMgr::kAll, int32_t limit = 100000) {
  return SweepRefusalRounds([&](int32_t n) { manager.RefuseNth(n, n > 0 ? kinds : 0); },
                            [&] { return manager.countdown > 0; }, [] {}, operation, verify, limit);
}
