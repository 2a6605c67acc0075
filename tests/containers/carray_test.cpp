// CArray: the growth policy, inserting, removing and moving elements, locking, searching and
// walking, and the stream form with its short and long headers, damaged headers included.
#include "carray.h"

#include "containertest.h"

#include <string.h>

namespace {

// Only for arrays of 4-byte elements. Reading through ElementAt also checks each index against the
// count.
std::vector<int32_t> Ints(const CArray& array) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < array.Count(); i++) {
    values.push_back(*static_cast<int32_t*>(array.ElementAt(i)));
  }
  return values;
}

// Sizes the array first, since ElementAt refuses places beyond the count. On a fresh array this
// one request gives a capacity equal to the count, which the tests on shrinking rely on.
void SetInts(CArray& array, const std::vector<int32_t>& values) {
  array.SetSize(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); i++) {
    *static_cast<int32_t*>(array.ElementAt(static_cast<int32_t>(i))) = values[i];
  }
}

}  // namespace

class CArrayTest : public ContainerTest {};

TEST_F(CArrayTest, SetSizeDoublesOnlyOnceThereIsACapacity) {
  // It is the requested count that doubles, not the old capacity: going from capacity 4 to 5
  // elements gives 10, and from 3 to 7 gives 14. The steps run on one array, so each starts from
  // the capacity the previous one left.
  const struct {
    int32_t newCount;
    int32_t capacity;
  } steps[] = {
      {1, 1},                   // the first allocation is exact
      {2, 4},                   // growing doubles the request
      {3, 4},  {4, 4},          // fits: only the count changes
      {5, 10}, {2, 2},          // shrinking is exact
      {2, 2},  {0, 0}, {3, 3},  // from capacity 0 the request is exact again
      {7, 14},
  };
  CArray array(4);
  EXPECT_EQ(array.data, nullptr);
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
    array.SetSize(steps[i].newCount);
    EXPECT_EQ(array.Count(), steps[i].newCount) << "step " << i;
    EXPECT_EQ(array.capacity, steps[i].capacity) << "step " << i;
    EXPECT_EQ(MemHandleSize(array.data), steps[i].capacity * 4) << "step " << i;
  }
  // A refused size leaves the count of the last step.
  EXPECT_EQ(CaughtCode([&] { array.SetSize(-1); }), 1008);
  EXPECT_EQ(array.Count(), 7);
}

TEST_F(CArrayTest, AppendsReallocateOnlyWhenFull) {
  CArray array(4);
  // The first insertion gets exactly one place. The second needs 2 and gets 4, so the third must
  // fit without touching the handle or moving the block.
  array.InsertAt(0, 1);
  EXPECT_EQ(array.capacity, 1);
  array.InsertAt(1, 1);
  EXPECT_EQ(array.capacity, 4);
  const MemHandle handle = array.data;
  uint8_t* const block = array.Block();
  array.InsertAt(2, 1);
  EXPECT_EQ(array.capacity, 4);
  EXPECT_EQ(array.data, handle);
  EXPECT_EQ(array.Block(), block);
}

TEST_F(CArrayTest, SizesBeyond32BitsAreRefused) {
  // 0x8000 elements of 0x10000 bytes are 2^31 bytes: not a size a handle can have.
  CArray array(0x10000);
  // 2^31 is one more than an int32_t can hold, so the product has to be checked before any memory
  // is requested; the array still has no handle afterwards.
  EXPECT_EQ(CaughtCode([&] { array.SetSize(0x8000); }), 1008);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.data, nullptr);
  // Twice the request would overflow; the request itself is taken instead.
  CArray bytes(1);
  bytes.SetSize(1);
  EXPECT_EQ(CaughtCode([&] { bytes.InsertAt(1, 0x7FFFFFFF); }), 1008);
  EXPECT_EQ(bytes.Count(), 1);
}

TEST_F(CArrayTest, ElementAtChecksTheIndex) {
  CArray array(4);
  SetInts(array, {10, 20});
  EXPECT_EQ(*static_cast<int32_t*>(array.ElementAt(1)), 20);
  // Index 2 equals the count and is refused: ElementAt needs an element in use, unlike InsertAt,
  // which accepts the count as the place to append.
  for (int32_t index : {-1, 2, 0x7FFFFFFF}) {
    EXPECT_EQ(CaughtCode([&] { array.ElementAt(index); }), 1008) << "index " << index;
  }
}

TEST_F(CArrayTest, InsertAtOpensPlacesAndMovesTheTail) {
  CArray array(4);
  SetInts(array, {0, 1, 2, 3, 4});
  // The result points at the first opened place, and the caller fills the places. Any later change
  // of size may move the block, so the pointer is used before the next insertion.
  int32_t* opened = static_cast<int32_t*>(array.InsertAt(2, 2));
  EXPECT_EQ(opened, array.ElementAt(2));
  opened[0] = 100;
  opened[1] = 101;
  EXPECT_EQ(Ints(array), (std::vector<int32_t>{0, 1, 100, 101, 2, 3, 4}));
  *static_cast<int32_t*>(array.InsertAt(array.Count(), 1)) = 5;
  *static_cast<int32_t*>(array.InsertAt(0, 1)) = -1;
  EXPECT_EQ(Ints(array), (std::vector<int32_t>{-1, 0, 1, 100, 101, 2, 3, 4, 5}));

  // The array has 9 elements by now, so 9 is the last valid place and 10 is past it. In the last
  // row the place is valid, but 9 + 0x7FFFFFFF overflows the count.
  const struct {
    int32_t index, n;
  } bad[] = {{10, 1}, {-1, 1}, {0, -1}, {9, 0x7FFFFFFF}};
  for (const auto& c : bad) {
    EXPECT_EQ(CaughtCode([&] { array.InsertAt(c.index, c.n); }), 1008)
        << "InsertAt(" << c.index << ", " << c.n << ")";
  }
  EXPECT_EQ(array.Count(), 9);
}

TEST_F(CArrayTest, RemoveAtClosesTheGapAndGivesMemoryBack) {
  const int32_t before = LivePieces();
  {
    CArray array(4);
    SetInts(array, {0, 1, 2, 3, 4});
    array.RemoveAt(1, 2);
    EXPECT_EQ(Ints(array), (std::vector<int32_t>{0, 3, 4}));
    // Removing shrinks the capacity to the exact count, here from 5 to 3, instead of keeping room
    // for later insertions.
    EXPECT_EQ(array.capacity, 3);

    // With 3 elements left, {2, 2} starts inside and runs one past the end. In the last row index
    // + n would wrap to a negative number, so a plain comparison of the sum with the count would
    // let it through.
    const struct {
      int32_t index, n;
    } bad[] = {{2, 2}, {3, 1}, {-1, 1}, {0, -1}, {1, 0x7FFFFFFF}};
    for (const auto& c : bad) {
      EXPECT_EQ(CaughtCode([&] { array.RemoveAt(c.index, c.n); }), 1008)
          << "RemoveAt(" << c.index << ", " << c.n << ")";
      EXPECT_EQ(Ints(array), (std::vector<int32_t>{0, 3, 4}));
    }
    // Removing nothing is valid and changes nothing. The next two calls take away the last element
    // and then the remaining two, which empties the array.
    array.RemoveAt(0, 0);
    array.RemoveAt(2, 1);
    array.RemoveAt(0, 2);
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.capacity, 0);
  }
  EXPECT_EQ(LivePieces(), before);
}

TEST_F(CArrayTest, MoveElementsStaysInsideTheElementsInUse) {
  // Moving copies: places outside the destination keep their values. In the first row 3 and 4 are
  // copied to the front and also stay at the end. The count does not change, so an empty expected
  // list can stand for a refusal.
  const struct {
    int32_t dst, src, n;
    std::vector<int32_t> expected;  // empty: 1008 and the array unchanged
  } cases[] = {
      {0, 3, 2, {3, 4, 2, 3, 4}},
      {1, 0, 3, {0, 0, 1, 2, 4}},   // overlapping, upwards
      {0, 1, 4, {1, 2, 3, 4, 4}},   // overlapping, downwards
      {2, 2, 3, {0, 1, 2, 3, 4}},   // dst = src: nothing
      {9, -4, 0, {0, 1, 2, 3, 4}},  // n = 0: nothing, not even the checks
      {3, 0, 3, {}},                // destination past the end
      {0, 3, 3, {}},                // source past the end
      {0, 5, 1, {}},                // source at the end
      {-1, 0, 1, {}},
      {0, -1, 1, {}},
      {0, 1, -1, {}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& c = cases[i];
    // A new array for each row, as a move overwrites elements that the next row would need.
    CArray array(4);
    SetInts(array, {0, 1, 2, 3, 4});
    const int32_t code = CaughtCode([&] { array.MoveElements(c.dst, c.src, c.n); });
    EXPECT_EQ(code, c.expected.empty() ? 1008 : 0) << "row " << i;
    const std::vector<int32_t> unchanged = {0, 1, 2, 3, 4};
    EXPECT_EQ(Ints(array), c.expected.empty() ? unchanged : c.expected) << "row " << i;
  }
}

TEST_F(CArrayTest, LocksNestFifteenDeepAndFreezeTheSize) {
  CArray array(4);
  SetInts(array, {1, 2, 3});
  for (int32_t i = 0; i < 15; i++) array.Lock();
  EXPECT_TRUE(MemIsLocked(array.data));
  // The sixteenth lock is refused and not counted, so fifteen unlocks still balance.
  EXPECT_EQ(CaughtCode([&] { array.Lock(); }), 1008);
  EXPECT_EQ(array.lockCount, 15);

  // Each of these could move or resize the block, which would leave pointers held under the lock
  // dangling.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"SetSize", [&] { array.SetSize(1); }},
      {"InsertAt", [&] { array.InsertAt(0, 1); }},
      {"RemoveAt", [&] { array.RemoveAt(0, 1); }},
  };
  for (const auto& c : changes) {
    EXPECT_EQ(CaughtCode(c.change), 1008) << c.name;
    EXPECT_EQ(Ints(array), (std::vector<int32_t>{1, 2, 3})) << c.name;
  }
  // One lock is left after this, and the handle must still be locked; only the last Unlock
  // releases it.
  for (int32_t i = 0; i < 14; i++) array.Unlock();
  EXPECT_TRUE(MemIsLocked(array.data));
  array.Unlock();
  EXPECT_FALSE(MemIsLocked(array.data));
  // An unlock too many is refused, so the count cannot go below zero.
  EXPECT_EQ(CaughtCode([&] { array.Unlock(); }), 1008);
  EXPECT_EQ(array.lockCount, 0);

  // Without a handle the count still nests.
  CArray empty(4);
  empty.Lock();
  EXPECT_EQ(empty.lockCount, 1);
  // Balances the Lock, so that the array is not destroyed while locked.
  empty.Unlock();
}

// Found in review: the 1008 was raised before anything was freed, so the array and its handle
// were lost. Now both go, and the error follows.
TEST_F(CArrayTest, DestroyingALockedArrayRaisesAfterFreeingIt) {
  const int32_t before = LivePieces();
  // The smallest and the largest number of locks an array can hold.
  for (int32_t locks : {1, 15}) {
    CArray* array = new CArray(4);
    array->SetSize(3);
    for (int32_t i = 0; i < locks; i++) array->Lock();
    int32_t info = 0;
    EXPECT_EQ(CaughtCodeAndInfo([&] { array->Destroy(); }, &info), 1008) << locks << " locks";
    // The error's extra value carries the number of locks that were still open.
    EXPECT_EQ(info, locks);
    EXPECT_EQ(LivePieces(), before) << locks << " locks";
  }
  // The counterpart: without locks Destroy frees the same things and raises nothing.
  CArray* unlocked = new CArray(4);
  unlocked->SetSize(3);
  EXPECT_EQ(CaughtCode([&] { unlocked->Destroy(); }), 0);
  EXPECT_EQ(LivePieces(), before);
}

TEST_F(CArrayTest, BinarySearchFindsOrGivesTheInsertionPlace) {
  // The place is where the key would have to be inserted: 5 goes before the 7, at index 2. Looking
  // for 7 gives index 2 as well, so only the return value tells a match from a gap. Comparing
  // 0x7FFFFFFF with a negative element by subtraction would overflow, which is why that row is
  // here.
  const struct {
    std::vector<int32_t> values;
    int32_t key;
    int32_t found, index;
  } cases[] = {
      {{1, 3, 7}, 5, 0, 2},
      {{1, 3, 7}, 7, 1, 2},
      {{1, 3, 7}, 1, 1, 0},
      {{1, 3, 7}, 0, 0, 0},
      {{1, 3, 7}, 8, 0, 3},
      {{}, 4, 0, 0},
      {{-5, -1, 0x7FFFFFFF}, 0x7FFFFFFF, 1, 2},
      {{-5, -1}, -0x7FFFFFFF - 1, 0, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    CArray array(4);
    SetInts(array, cases[i].values);
    // A value no search can give, so the check also proves that the index is written when nothing
    // is found or the array is empty.
    int32_t index = -99;
    // Without a compare function the elements are taken as signed 32-bit numbers in ascending
    // order.
    EXPECT_EQ(array.BinarySearch(&index, &cases[i].key, nullptr, nullptr), cases[i].found)
        << "row " << i;
    EXPECT_EQ(index, cases[i].index) << "row " << i;
    // A caller who only wants to know whether the key exists may pass null for the index.
    EXPECT_EQ(array.BinarySearch(nullptr, &cases[i].key, nullptr, nullptr), cases[i].found)
        << "row " << i;
    EXPECT_EQ(array.lockCount, 0) << "row " << i;
  }
}

TEST_F(CArrayTest, BinarySearchUsesTheCallersOrderAndUnlocksOnErrors) {
  // Two-byte records sorted by their second byte, descending; the context counts calls.
  CArray array(2);
  const char records[] =
      "az"
      "by"
      "cm"
      "da";
  array.SetSize(4);
  // Copies the four records only; the literal has a ninth byte, its NUL, that must stay out of the
  // 8-byte block.
  memcpy(array.Block(), records, 8);
  // A positive result means that the key belongs after the element. Element minus key turns the
  // usual order round: for key 'm' and element 'z' it is positive, so the search goes on to the
  // right. The key is passed on untouched and may be a single byte although the elements have two.
  const ArrayCompare descending = [](const void* key, const void* element, void* context) {
    ++*static_cast<int*>(context);
    return int32_t(static_cast<const uint8_t*>(element)[1]) - *static_cast<const uint8_t*>(key);
  };
  int calls = 0;
  int32_t index = -1;
  const uint8_t m = 'm';
  EXPECT_EQ(array.BinarySearch(&index, &m, descending, &calls), 1);
  EXPECT_EQ(index, 2);
  EXPECT_GT(calls, 0);
  const uint8_t n = 'n';
  // The second bytes run z, y, m, a, so 'n' belongs between y and m: index 2, the place where 'm'
  // was found.
  EXPECT_EQ(array.BinarySearch(&index, &n, descending, &calls), 0);
  EXPECT_EQ(index, 2);

  // The array is locked during the search, so an error that leaves through the callback must still
  // release the lock.
  const ArrayCompare raising = [](const void*, const void*, void*) -> int32_t {
    RaiseError(1234, 0, ".\\carray_test", __LINE__);
    return 0;
  };
  EXPECT_EQ(CaughtCode([&] { array.BinarySearch(&index, &m, raising, nullptr); }), 1234);
  EXPECT_EQ(array.lockCount, 0);
  EXPECT_FALSE(MemIsLocked(array.data));
}

TEST_F(CArrayTest, ForEachWalksInOrderUntilTheCallbackSaysStop) {
  CArray array(4);
  SetInts(array, {5, 6, 7, 8});
  struct Walk {
    std::vector<int32_t> seen;
    size_t stopAfter;
  };
  const ArrayVisit visit = [](void* element, void* context) -> int32_t {
    Walk* walk = static_cast<Walk*>(context);
    walk->seen.push_back(*static_cast<int32_t*>(element));
    // Nonzero goes on, zero stops. With stopAfter 1 the first call compares 1 < 1 and ends the
    // walk, so the element that causes the stop has still been visited.
    return walk->seen.size() < walk->stopAfter;
  };
  const struct {
    size_t stopAfter;
    std::vector<int32_t> seen;
  } cases[] = {{1, {5}}, {3, {5, 6, 7}}, {99, {5, 6, 7, 8}}};
  // 99 is more than the four elements, so that walk ends at the end of the array and not by the
  // callback.
  for (const auto& c : cases) {
    Walk walk{{}, c.stopAfter};
    array.ForEach(visit, &walk);
    EXPECT_EQ(walk.seen, c.seen) << "stop after " << c.stopAfter;
  }
  CArray empty(4);
  Walk none{{}, 99};
  // An array that never had elements has no handle, and the callback must not be called for it.
  empty.ForEach(visit, &none);
  EXPECT_TRUE(none.seen.empty());

  // As with the search, an error from the callback passes through to the caller, but only after
  // the lock taken for the walk is released.
  const ArrayVisit raising = [](void*, void*) -> int32_t {
    RaiseError(4321, 0, ".\\carray_test", __LINE__);
    return 1;
  };
  EXPECT_EQ(CaughtCode([&] { array.ForEach(raising, nullptr); }), 4321);
  EXPECT_EQ(array.lockCount, 0);
  EXPECT_FALSE(MemIsLocked(array.data));
}

TEST_F(CArrayTest, WritesTheShortHeaderAndTheElements) {
  CArray fresh(4);
  // The short header is the count and then the element size, each as 16 bits with the low byte
  // first.
  EXPECT_EQ(Image([&](Stream& s) { fresh.WriteTo(s); }), BytesOf({0, 0, 4, 0}));

  CArray shorts(2);
  shorts.SetSize(3);
  memcpy(shorts.Block(), "\x01\x02\x03\x04\x05\x06", 6);
  const Bytes image = Image([&](Stream& s) { shorts.WriteTo(s); });
  EXPECT_EQ(image, BytesOf({3, 0, 2, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(shorts.lockCount, 0);
  EXPECT_FALSE(MemIsLocked(shorts.data));

  // Starts with element size 0 to show that the size comes from the stream.
  CArray back(0);
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { back.ReadFrom(s); }), 0);
  EXPECT_EQ(back.Count(), 3);
  EXPECT_EQ(back.ElementSize(), 2);
  EXPECT_EQ(memcmp(back.Block(), "\x01\x02\x03\x04\x05\x06", 6), 0);

  // An array that had elements and lost them keeps its handle but writes no bytes.
  shorts.RemoveAt(0, 3);
  EXPECT_EQ(Image([&](Stream& s) { shorts.WriteTo(s); }), BytesOf({0, 0, 2, 0}));
}

TEST_F(CArrayTest, From65536ElementsTheLongHeaderIsWritten) {
  CArray array(2);
  array.SetSize(65536);
  // Every element gets a different value, 0 to 65535, so a lost or shifted element shows in the
  // comparison below.
  for (int32_t i = 0; i < 65536; i++) *static_cast<uint16_t*>(array.ElementAt(i)) = uint16_t(i);
  const Bytes image = Image([&](Stream& s) { array.WriteTo(s); });
  // The long header is four 32-bit numbers, 16 bytes in all, followed by 65536 elements of 2
  // bytes. ASSERT, because the next check takes the first 16 bytes.
  ASSERT_EQ(image.size(), 16u + 131072u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 16),
            Int32Bytes(int32_t(0xA0434320)) + Int32Bytes(1) + Int32Bytes(65536) + Int32Bytes(2));

  CArray back(0);
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { back.ReadFrom(s); }), 0);
  EXPECT_EQ(back.Count(), 65536);
  EXPECT_EQ(back.ElementSize(), 2);
  EXPECT_EQ(memcmp(back.Block(), array.Block(), 131072), 0);

  // One element fewer and the count fits 16 bits again, so the header goes back to 4 bytes.
  array.SetSize(65535);
  EXPECT_EQ(Image([&](Stream& s) { array.WriteTo(s); }).size(), 4u + 131070u);
}

TEST_F(CArrayTest, HeadersThatTheShortFormCannotCarryUseTheLongForm) {
  const struct {
    int32_t count, elementSize;
    Bytes expected;
  } cases[] = {
      {65535, 65535, BytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
      {65536, 4,
       Int32Bytes(int32_t(0xA0434320)) + Int32Bytes(1) + Int32Bytes(65536) + Int32Bytes(4)},
      // An element size of 16 bits or more would be cut short.
      {1, 65536,
       Int32Bytes(int32_t(0xA0434320)) + Int32Bytes(1) + Int32Bytes(1) + Int32Bytes(65536)},
      // Count 0x4320 and size 0xA043 would spell the marker and read back as a long header.
      {0x4320, 0xA043,
       Int32Bytes(int32_t(0xA0434320)) + Int32Bytes(1) + Int32Bytes(0x4320) + Int32Bytes(0xA043)},
      {0x4321, 0xA043, BytesOf({0x21, 0x43, 0x43, 0xA0})},
  };
  for (const auto& c : cases) {
    // Only headers go through here, without elements, so a row such as 65535 x 65535 needs no
    // memory. ReadArrayHeader accepts such a pair; whether the product is possible is decided in
    // ReadFrom.
    const Bytes image = Image([&](Stream& s) { WriteArrayHeader(s, c.count, c.elementSize); });
    EXPECT_EQ(image, c.expected) << c.count << " x " << c.elementSize;
    int32_t count = -1, elementSize = -1;
    // A reader recognises the long form by its first four bytes, 20 43 43 A0. The row with count
    // 0x4321 starts with 21 instead and can stay short.
    EXPECT_EQ(ReadImage(image, [&](Stream& s) { ReadArrayHeader(s, &count, &elementSize); }), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(elementSize, c.elementSize);
  }
}

TEST_F(CArrayTest, ReadingAnotherElementSizeRestatesTheCapacity) {
  // Capacity 6 of 1-byte elements is 6 bytes: four 4-byte elements read into it must grow the
  // handle, not pass for 4 elements within a capacity of 6.
  CArray array(1);
  // The first size is exact and the second doubles its request of 3, which gives the capacity of 6
  // that this case needs.
  array.SetSize(2);
  array.SetSize(3);
  // The case proves nothing if the growth policy gives another capacity, so the test stops here in
  // that event.
  ASSERT_EQ(array.capacity, 6);
  const Bytes image =
      BytesOf({4, 0, 4, 0}) + Int32Bytes(7) + Int32Bytes(8) + Int32Bytes(9) + Int32Bytes(10);
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { array.ReadFrom(s); }), 0);
  EXPECT_EQ(array.ElementSize(), 4);
  EXPECT_EQ(Ints(array), (std::vector<int32_t>{7, 8, 9, 10}));
  // The capacity is counted in elements, so after the read it must be restated in units of 4 bytes
  // and still fit the handle.
  EXPECT_LE(array.capacity * 4, MemHandleSize(array.data));

  // And the other way: 4-byte elements re-read as bytes keep all of their room.
  CArray ints(4);
  // Leads to room for 6 elements of 4 bytes, 24 bytes, of which the five bytes read below need
  // only a part.
  ints.SetSize(2);
  ints.SetSize(3);
  EXPECT_EQ(ReadImage(BytesOf({5, 0, 1, 0, 1, 2, 3, 4, 5}), [&](Stream& s) { ints.ReadFrom(s); }),
            0);
  EXPECT_EQ(ints.Count(), 5);
  EXPECT_LE(ints.capacity, MemHandleSize(ints.data));
  EXPECT_EQ(memcmp(ints.Block(), "\x01\x02\x03\x04\x05", 5), 0);
}

TEST_F(CArrayTest, DamagedHeadersAreRefusedBeforeTheArrayChanges) {
  const Bytes marker = Int32Bytes(int32_t(0xA0434320)) + Int32Bytes(1);
  // The first row needs 40 bytes of elements and has 39. The two products are both 2^32, which
  // becomes 0 in 32 bits and would pass for an empty array. The last row does not overflow, but
  // nothing follows its header.
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"more elements than bytes", BytesOf({10, 0, 4, 0}) + Bytes(39, 0)},
      {"negative count", marker + Int32Bytes(-1) + Int32Bytes(4)},
      {"negative element size", marker + Int32Bytes(1) + Int32Bytes(-4)},
      {"count x size overflows", marker + Int32Bytes(0x40000000) + Int32Bytes(4)},
      {"count x size wraps to 0", marker + Int32Bytes(0x10000) + Int32Bytes(0x10000)},
      {"huge size, one element", marker + Int32Bytes(1) + Int32Bytes(0x7FFFFFFF)},
  };
  for (const auto& c : cases) {
    CArray array(4);
    SetInts(array, {1, 2});
    // The two old elements must survive, so the header has to be checked in full before the
    // element size or the count is replaced.
    EXPECT_EQ(ReadImage(c.image, [&](Stream& s) { array.ReadFrom(s); }), 1008) << c.what;
    EXPECT_EQ(array.ElementSize(), 4) << c.what;
    EXPECT_EQ(Ints(array), (std::vector<int32_t>{1, 2})) << c.what;
  }

  CArray locked(4);
  SetInts(locked, {1});
  locked.Lock();
  // This stream is well formed, one element of 2 bytes with both bytes present, so the refusal can
  // only come from the lock.
  EXPECT_EQ(ReadImage(BytesOf({1, 0, 2, 0, 9, 9}), [&](Stream& s) { locked.ReadFrom(s); }), 1008);
  EXPECT_EQ(locked.ElementSize(), 4);
  EXPECT_EQ(locked.Count(), 1);
  locked.Unlock();
}

TEST_F(CArrayTest, EveryCutOfAStoredArrayFails) {
  CArray array(4);
  SetInts(array, {1, 2, 3});
  const Bytes image = Image([&](Stream& s) { array.WriteTo(s); });
  // The target is new for each cut, so no state from one failed read reaches the next.
  ExpectEveryCutFails(image, [](Stream& s) {
    CArray back(0);
    back.ReadFrom(s);
  });
  CArray big(1);
  // 70000 elements force the long header, so the whole image has 70016 bytes.
  big.SetSize(70000);
  const Bytes longImage = Image([&](Stream& s) { big.WriteTo(s); });
  // Chosen cuts instead of all: nothing at all, inside the marker, after each header field, inside
  // the last field, right after the header, and one byte short of the end.
  for (size_t cut : {0u, 3u, 4u, 8u, 12u, 15u, 16u, 70015u}) {
    const Bytes prefix(longImage.begin(), longImage.begin() + cut);
    // Any error will do here; which one depends on where the data ends.
    EXPECT_NE(ReadImage(prefix,
                        [](Stream& s) {
                          CArray back(0);
                          back.ReadFrom(s);
                        }),
              0)
        << "cut at byte " << cut;
  }
}

TEST_F(CArrayTest, RoundTripsThroughItsClassName) {
  CArray array(4);
  SetInts(array, {-1, 0, 42});
  const Bytes image = Image([&](Stream& s) { s.WriteObject(&array); });
  // A stored object is the length of its class name in 16 bits, the name without a NUL, and then
  // the same bytes that WriteTo gives.
  EXPECT_EQ(image, BytesOf({6, 0}) + TextBytes("CArray") + BytesOf({3, 0, 4, 0}) + Int32Bytes(-1) +
                       Int32Bytes(0) + Int32Bytes(42));
  // ReadObject creates the object named in the stream. The test owns it afterwards and has to call
  // Destroy on it.
  StreamableObject* object = nullptr;
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { s.ReadObject(object); }), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->ClassName(), "CArray");
  EXPECT_TRUE(object->IsKindOf("StreamableObject"));
  // Class names are compared with their case.
  EXPECT_FALSE(object->IsKindOf("carray"));
  EXPECT_EQ(Ints(*static_cast<CArray*>(object)), (std::vector<int32_t>{-1, 0, 42}));
  object->Destroy();
}
