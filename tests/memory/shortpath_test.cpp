// The memory functions' short paths side by side with the general ones: the same seeded run of
// requests on two private managers, one through the memory functions and one through the ring
// walk, the sorted-table search and the heaps' own slots, must leave the same heaps, byte for
// byte, and hand out the same pieces. Also the heap hint against the search, and the slot
// reciprocals against division.
#include "memtest.h"

#include <cstdint>
#include <sstream>

namespace {

// Object requests by the walk round the ring: each heap from the one that served last is asked
// through its slot, and a new heap is made only when none answers.
class WalkingMemMgr : public MemMgr {
 public:
  void* AllocObject(int32_t size) override {
    if (lastObjectHeap) ring = lastObjectHeap;
    if (MemHeap* start = ring) {
      MemHeap* heap = start;
      do {
        if (void* memory = heap->AllocObject(size)) {
          lastObjectHeap = heap;
          return memory;
        }
        heap = heap->next;
      } while (heap != start);
    }
    MemHeap* heap = MemObjectHeap::Create(this, size);
    void* memory = heap ? heap->AllocObject(size) : nullptr;
    if (memory) lastObjectHeap = heap;
    return memory;
  }
};

uint32_t gSeed = 20261218;
uint32_t Next() {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 17;
  gSeed ^= gSeed << 5;
  return gSeed;
}

struct Piece {
  bool object;
  void* fast;     // in the manager behind the memory functions
  void* general;  // in the walking manager
  int32_t size;
};

class ShortPathTest : public MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    walkingStorage = std::malloc(sizeof(WalkingMemMgr));
    walking = new (walkingStorage) WalkingMemMgr();
  }

  void TearDown() override {
    walking->DestroyHeaps();
    std::free(walkingStorage);
    MemTest::TearDown();
  }

  static std::vector<MemHeap*> RingOf(const MemMgr* owner) {
    std::vector<MemHeap*> heaps;
    if (MemHeap* heap = owner->ring) {
      do {
        heaps.push_back(heap);
        heap = heap->next;
      } while (heap != owner->ring && heaps.size() <= size_t(owner->heapCount));
    }
    return heaps;
  }

  // Where a piece lies: the place of its heap in the ring, and its offset in the region.
  static std::string PlaceOf(const MemMgr* owner, const void* address) {
    const std::vector<MemHeap*> ring = RingOf(owner);
    for (size_t i = 0; i < ring.size(); ++i) {
      if (ring[i]->Contains(address)) {
        std::ostringstream place;
        place << "heap " << i << " + "
              << (static_cast<const char*>(address) - ring[i]->RegionStart());
        return place.str();
      }
    }
    return address ? "in no heap" : "null";
  }

  static int32_t RingIndex(const MemMgr* owner, const MemHeap* heap) {
    const std::vector<MemHeap*> ring = RingOf(owner);
    for (size_t i = 0; i < ring.size(); ++i)
      if (ring[i] == heap) return static_cast<int32_t>(i);
    return -1;
  }

  // The two managers hold heaps alike: the same ring, the same fields, the same last heaps and
  // the same bytes in every region (headers after the heap's own fields, data, bitmaps and the
  // block heaps' indexes).
  void ExpectSameHeaps(const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(manager->heapCount, walking->heapCount);
    EXPECT_EQ(RingIndex(manager, manager->lastObjectHeap),
              RingIndex(walking, walking->lastObjectHeap));
    EXPECT_EQ(RingIndex(manager, manager->lastBlockHeap),
              RingIndex(walking, walking->lastBlockHeap));
    const std::vector<MemHeap*> fast = RingOf(manager);
    const std::vector<MemHeap*> general = RingOf(walking);
    ASSERT_EQ(fast.size(), general.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      SCOPED_TRACE(i);
      const void* kind = *reinterpret_cast<void* const*>(fast[i]);
      ASSERT_EQ(kind, *reinterpret_cast<void* const*>(general[i]));
      ASSERT_EQ(fast[i]->regionSize, general[i]->regionSize);
      EXPECT_EQ(fast[i]->free, general[i]->free);
      uint32_t from = 0;
      uint32_t bytes = 0;
      if (MemObjectHeap::IsKindOf(fast[i])) {
        const auto* a = static_cast<MemObjectHeap*>(fast[i]);
        const auto* b = static_cast<MemObjectHeap*>(general[i]);
        EXPECT_EQ(a->bitmapSize, b->bitmapSize);
        EXPECT_EQ(a->slotSize, b->slotSize);
        EXPECT_EQ(a->padding, b->padding);
        EXPECT_EQ(a->hint, b->hint);
        from = sizeof(MemObjectHeap);
        bytes = a->regionSize;
      } else {
        const auto* a = static_cast<MemBlockHeap*>(fast[i]);
        const auto* b = static_cast<MemBlockHeap*>(general[i]);
        EXPECT_EQ(reinterpret_cast<char*>(a->rover) - a->RegionStart(),
                  reinterpret_cast<char*>(b->rover) - b->RegionStart());
        ExpectSoundHeap(a);
        from = sizeof(MemBlockHeap);
        bytes = a->regionSize + MemBlockHeap::IndexBytes(a->regionSize);
      }
      EXPECT_EQ(
          memcmp(fast[i]->RegionStart() + from, general[i]->RegionStart() + from, bytes - from), 0)
          << "the region images differ";
    }
  }

  void* GeneralFree(void* address) {
    MemHeap* heap = FindBySearch(walking, address);
    if (heap) heap->Free(address);
    return heap;
  }

  static MemHeap* FindBySearch(const MemMgr* owner, const void* address) {
    int32_t position = 0;
    return owner->SearchHeaps(address, &position);
  }

  WalkingMemMgr* walking = nullptr;
  void* walkingStorage = nullptr;
};

// Object churn of several sizes (heaps of one size filling, emptying and going), blocks of all
// sizes resized every way (within the padding, into a free neighbour, with a free run beyond
// it, past it so that the block moves, shrinking with and without a split) and grown one byte
// at a time as texts grow, and the refusals of bad addresses: both managers end every step
// alike, and every piece lands at the same place.
TEST_F(ShortPathTest, SeededRunsLeaveTheSameHeapsAsTheGeneralPaths) {
  const int32_t kObjectSizes[] = {4, 12, 16, 24, 30, 64, 1000, 1024, 1028, 2048, 5000};
  std::vector<Piece> live;
  uint8_t seed = 0;
  for (int step = 0; step < 6000; ++step) {
    const uint32_t choice = Next() % 100;
    std::string what;
    if (choice < 30 || live.empty()) {
      const bool object = Next() % 2 == 0;
      int32_t size = 0;
      if (object) {
        size = kObjectSizes[Next() % (sizeof(kObjectSizes) / sizeof(kObjectSizes[0]))];
      } else {
        size = Next() % 8 == 0 ? int32_t(Next() % 150000) : int32_t(Next() % 600);
      }
      what = (object ? "object " : "block ") + std::to_string(size);
      void* fast = object ? MemAllocObject(size) : MemAlloc(size);
      void* general = object ? walking->AllocObject(size) : walking->AllocBlock(size);
      ASSERT_NE(fast, nullptr) << what;
      ASSERT_NE(general, nullptr) << what;
      ASSERT_EQ(PlaceOf(manager, fast), PlaceOf(walking, general)) << step << ": " << what;
      FillPattern(fast, size, seed);
      FillPattern(general, size, seed);
      ++seed;
      live.push_back({object, fast, general, size});
    } else if (choice < 55) {
      const size_t index = Next() % live.size();
      const Piece piece = live[index];
      what = "free";
      MemFree(piece.fast);
      ASSERT_NE(GeneralFree(piece.general), nullptr);
      live[index] = live.back();
      live.pop_back();
    } else if (choice < 95) {
      std::vector<size_t> blocks;
      for (size_t i = 0; i < live.size(); ++i)
        if (!live[i].object) blocks.push_back(i);
      if (blocks.empty()) continue;
      Piece& piece = live[blocks[Next() % blocks.size()]];
      const int32_t capacity = int32_t(HeaderOf(piece.fast)->size - kBlockHeaderSize);
      const int32_t changes[] = {1,   2,    3,      4, 5,  11, 12, 13,  16,  40,
                                 300, 5000, 100000, 0, -1, -3, -4, -12, -13, -100};
      int32_t size = piece.size + changes[Next() % (sizeof(changes) / sizeof(changes[0]))];
      if (Next() % 4 == 0) size = capacity + int32_t(Next() % 9) - 4;
      if (size < 0) size = 0;
      // Growing one byte at a time, as a text gains its characters.
      const int32_t repeats = Next() % 3 == 0 ? 1 + int32_t(Next() % 40) : 1;
      what = "resize " + std::to_string(piece.size) + " -> " + std::to_string(size);
      for (int32_t r = 0; r < repeats; ++r, ++size) {
        void* fast = MemRealloc(piece.fast, size);
        MemHeap* heap = FindBySearch(walking, piece.general);
        ASSERT_NE(heap, nullptr);
        void* general = heap->Realloc(piece.general, size, nullptr);
        ASSERT_NE(fast, nullptr) << what;
        ASSERT_NE(general, nullptr) << what;
        ASSERT_EQ(PlaceOf(manager, fast), PlaceOf(walking, general)) << step << ": " << what;
        piece.fast = fast;
        piece.general = general;
        if (size > piece.size) {
          memset(static_cast<char*>(fast) + piece.size, seed, size - piece.size);
          memset(static_cast<char*>(general) + piece.size, seed, size - piece.size);
        }
        piece.size = size;
      }
    } else {
      // Addresses that the general paths refuse are refused alike, and change nothing.
      const Piece& piece = live[Next() % live.size()];
      char* inside = static_cast<char*>(piece.fast) + 4;
      char* insideGeneral = static_cast<char*>(piece.general) + 4;
      what = "refusals";
      if (piece.size >= 8) {
        EXPECT_EQ(RaisedBy([&] { MemFree(inside); }),
                  RaisedBy([&] { FindBySearch(walking, insideGeneral)->Free(insideGeneral); }));
        if (!piece.object) {
          EXPECT_EQ(RaisedBy([&] { MemRealloc(inside, 1); }), RaisedBy([&] {
                      FindBySearch(walking, insideGeneral)->Realloc(insideGeneral, 1, nullptr);
                    }));
        }
      }
      void* spare = piece.object ? MemAllocObject(piece.size) : MemAlloc(piece.size);
      void* spareGeneral =
          piece.object ? walking->AllocObject(piece.size) : walking->AllocBlock(piece.size);
      MemHeap* spareHeap = FindBySearch(walking, spareGeneral);
      void* keep = piece.object ? MemAllocObject(piece.size) : MemAlloc(piece.size);
      void* keepGeneral =
          piece.object ? walking->AllocObject(piece.size) : walking->AllocBlock(piece.size);
      MemFree(spare);
      spareHeap->Free(spareGeneral);
      // A heap that went with its last piece is asked nothing more.
      const bool stays = FindBySearch(walking, spareGeneral) == spareHeap;
      EXPECT_EQ(manager->FindHeap(spare) != nullptr, stays);
      if (stays) {
        EXPECT_EQ(RaisedBy([&] { MemFree(spare); }),
                  RaisedBy([&] { spareHeap->Free(spareGeneral); }))
            << "freed twice";
        if (!piece.object) {
          EXPECT_EQ(RaisedBy([&] { MemRealloc(spare, 8); }),
                    RaisedBy([&] { spareHeap->Realloc(spareGeneral, 8, nullptr); }));
        }
      }
      MemFree(keep);
      GeneralFree(keepGeneral);
    }
    if (step % 50 == 0 || what == "refusals") {
      ExpectSameHeaps(("step " + std::to_string(step) + ": " + what).c_str());
      if (HasFailure()) return;
    }
  }
  for (const Piece& piece : live) {
    MemFree(piece.fast);
    GeneralFree(piece.general);
  }
  ExpectSameHeaps("all freed");
}

// The hint of where an address was last found, against the binary search alone: the same heap
// and the same place for every address in, between, before and after the heaps, and for
// addresses of heaps that are gone, as heaps come and go (stale hints, places that shift).
TEST_F(ShortPathTest, FindHeapAnswersAsTheSearch) {
  std::vector<void*> pieces;
  std::vector<void*> gone;
  for (int round = 0; round < 300; ++round) {
    if (pieces.empty() || Next() % 3 != 0) {
      const int32_t size = int32_t(4 + Next() % 64) * 4;
      pieces.push_back(Next() % 2 ? MemAllocObject(size) : MemAlloc(size * 50));
    } else {
      const size_t index = Next() % pieces.size();
      MemHeap* heap = manager->FindHeap(pieces[index]);
      MemFree(pieces[index]);
      if (manager->FindHeap(pieces[index]) != heap) gone.push_back(pieces[index]);
      pieces[index] = pieces.back();
      pieces.pop_back();
    }
    std::vector<const char*> probes = {nullptr, reinterpret_cast<const char*>(1),
                                       reinterpret_cast<const char*>(~uintptr_t(0))};
    for (int32_t i = 0; i < manager->heapCount; ++i) {
      const MemHeap* heap = manager->heaps[i];
      for (const char* at : {heap->RegionStart(), heap->RegionEnd()}) {
        for (int delta : {-4096, -1, 0, 1, 4096}) probes.push_back(at + delta);
      }
      probes.push_back(heap->RegionStart() + Next() % heap->regionSize);
    }
    for (void* piece : pieces) probes.push_back(static_cast<const char*>(piece));
    for (void* piece : gone) probes.push_back(static_cast<const char*>(piece));
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the hints
      for (const char* probe : probes) {
        int32_t hinted = -7;
        int32_t searched = -9;
        EXPECT_EQ(manager->FindHeap(probe, &hinted), manager->SearchHeaps(probe, &searched))
            << static_cast<const void*>(probe) << " in round " << round;
        EXPECT_EQ(hinted, searched) << static_cast<const void*>(probe) << " in round " << round;
      }
    }
  }
  for (void* piece : pieces) MemFree(piece);
}

// A slot index from the reciprocal is the quotient for every offset into the slots of a heap of
// each slot size that takes the reciprocal, so a slot's address is accepted exactly where the
// division accepts it.
TEST(SlotReciprocalTest, QuotientIsExactForEveryOffsetOfEverySmallSlotSize) {
  for (uint32_t slotSize = 4; slotSize <= SlotReciprocals::kMaxSlot; slotSize += 4) {
    uint32_t slots = (MemObjectHeap::kRegionSize / (8 * slotSize + 1) + 7) & ~7u;
    if (slots == 0) slots = 8;
    const uint64_t reciprocal = kSlotReciprocals.of[slotSize / 4];
    for (uint32_t offset = 0; offset < slots * slotSize; ++offset) {
      const uint32_t quotient = static_cast<uint32_t>((offset * reciprocal) >> 32);
      if (quotient != offset / slotSize) {
        FAIL() << "slot size " << slotSize << ", offset " << offset;
      }
    }
  }
}

}  // namespace
