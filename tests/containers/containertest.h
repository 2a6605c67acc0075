// Helpers of the container tests: a private memory manager in slot 0 that can be told to refuse
// an allocation, heap usage for leak checks, and byte images written to and read from streams.
#pragma once

#include "PointerStream.h"
#include "bytes.h"
#include "memblkh.h"
#include "memmgr.h"
#include "memobj.h"
#include "qvtest.h"
#include "udatamgr.h"
#include "umem.h"
#include "ustream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

inline Bytes TextBytes(const char* text) { return Bytes(text, text + strlen(text)); }

inline Bytes Int32Bytes(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return BytesOf({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// The bytes a writer produces, through a fixed stream large enough for every test.
inline Bytes Image(const std::function<void(Stream&)>& writer, size_t room = 1 << 20) {
  std::vector<uint8_t> area(room);
  PointerStream stream(area.data(), static_cast<int32_t>(room));
  writer(stream);
  return Bytes(area.begin(), area.begin() + stream.Tell());
}

// Runs a reader over the bytes (a private copy, so that reads past them are seen by the
// stream's range check); answers the error code it raised and the position it reached.
inline int32_t ReadImage(const Bytes& bytes, const std::function<void(Stream&)>& reader,
                         int32_t* position = nullptr) {
  std::vector<uint8_t> area(bytes);
  uint8_t dummy = 0;
  PointerStream stream(area.empty() ? &dummy : area.data(), static_cast<int32_t>(area.size()));
  const int32_t code = CaughtCode([&] { reader(stream); });
  if (position) *position = stream.Tell();
  return code;
}

// A manager that answers null for one chosen allocation of a kind, as an exhausted system does.
class FailingMemMgr : public MemMgr {
 public:
  enum Kind { kObject = 1, kBlock = 2, kHandle = 4 };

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
class ContainerTest : public ::testing::Test {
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

  const void* blockHeapKind = nullptr;
  const void* objectHeapKind = nullptr;
  const void* handleHeapKind = nullptr;
  FailingMemMgr* manager = nullptr;
  void* storage = nullptr;
  void* previous = nullptr;
};

// Reads back every proper prefix of a valid image and expects an error for each cut.
inline void ExpectEveryCutFails(const Bytes& image, const std::function<void(Stream&)>& reader) {
  for (size_t cut = 0; cut < image.size(); cut++) {
    const Bytes prefix(image.begin(), image.begin() + cut);
    EXPECT_NE(ReadImage(prefix, reader), 0) << "cut at byte " << cut << " of " << image.size();
  }
}
