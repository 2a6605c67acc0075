// THashTable: the size list, the two hashes, matching ignoring case only along a probe, the
// probe that never wraps, and the stream form with damaged slot counts.
#include "THashTable.h"
#include "seeded_random.h"

#include "containertest.h"
#include "ucollate.h"
#include "ustring.h"

typedef THashTable<int32_t> IntTable;

class HashTableTest : public ContainerTest {};

TEST_F(HashTableTest, SlotCountIsTheFirstListedPrimeAboveTwiceTheExpectation) {
  const struct {
    int32_t expected;
    int32_t slots;  // 0: 1019
  } cases[] = {{0, 17},         {8, 17},    {9, 37},         {-5, 17},
               {26, 53},        {65, 131},  {28673, 57347},  {28674, 65537},
               {65550, 131101}, {65551, 0}, {0x7FFFFFFF, 0}, {-0x7FFFFFFF - 1, 17}};
  for (const auto& c : cases) {
    int32_t slots = -1;
    const int32_t code = CaughtCode([&] {
      IntTable table(c.expected);
      slots = table.BucketCount();
    });
    EXPECT_EQ(code, c.slots ? 0 : 1019) << "expected " << c.expected;
    if (c.slots) {
      EXPECT_EQ(slots, c.slots) << "expected " << c.expected;
    }
  }
}

TEST_F(HashTableTest, BucketsOfBothHashes) {
  // Worked by hand: "ab" is ((0x61 rotated by 2) ^ 0x62) = 486; the byte E9 enters
  // sign-extended, as FFE9 in 16 bits and FFFFFFE9 in 32.
  const struct {
    const char* key;
    int32_t slots;
    int32_t bucket;
  } cases[] = {
      {"a", 17, 12},
      {"ab", 17, 10},
      {"ab", 57347, 486},
      {"key1", 17, 13},
      {"KEY1", 17, 16},
      {"\xE9", 17, 12},
      {"\xE9", 57347, 8166},
      {"\xE9", 65537, 65515},
      {"\xE9", 131101, 98513},
      // Long enough for the rotation to carry bits past 16.
      {"abcdefghijk", 57347, 46518},
      {"abcdefghijk", 65537, 43630},
      {"abcdefghijk", 131101, 81897},
      {"", 17, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashBucket(CString(c.key), c.slots), c.bucket) << c.key << " in " << c.slots;
  }
}

TEST_F(HashTableTest, SetReplacesAndLookupLeavesAbsentValuesAlone) {
  IntTable table(8);
  table.Set("key1", 1);
  int32_t value = 0;
  EXPECT_TRUE(table.Lookup("key1", value));
  EXPECT_EQ(value, 1);
  table.Set("key1", 2);
  EXPECT_TRUE(table.Lookup("key1", &value));
  EXPECT_EQ(value, 2);
  // 'KEY1' hashes to slot 16, 'key1' sits in 13: a different run of slots.
  value = 77;
  EXPECT_FALSE(table.Lookup("KEY1", value));
  EXPECT_FALSE(table.Lookup("never", value));
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(table.Lookup("key1", nullptr));

  // The empty key marks free slots: it is never stored and never found.
  EXPECT_EQ(CaughtCode([&] { table.Set("", 5); }), 1008);
  EXPECT_FALSE(table.Lookup("", value));
  EXPECT_EQ(value, 77);
}

TEST_F(HashTableTest, KeysDifferingInCaseMeetOnlyAlongAProbe) {
  // In 17 slots 'r' and 'a' hash to 12, 'b' to 13, 'A' and 'R' to 14.
  IntTable table(0);
  table.Set("r", 1);
  table.Set("b", 2);
  table.Set("a", 3);  // probes past 12 and 13 into 14
  int32_t value = 0;
  EXPECT_TRUE(table.Lookup("A", value)) << "'A' starts at 14, where 'a' lies";
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(table.Lookup("R", value)) << "'R' starts at 14, past 'r'";
  EXPECT_EQ(table.ProbeLength("a"), 3);
  EXPECT_EQ(table.ProbeLength("r"), 1);

  // Setting through another spelling replaces the value and the stored key.
  table.Set("A", 4);
  EXPECT_TRUE(table.Lookup("a", value));
  EXPECT_EQ(value, 4);
  EXPECT_STREQ(table.entries.ItemAt(14)->key.CStr(), "A");
  EXPECT_EQ(table.SlotsInUse(), 15);
}

TEST_F(HashTableTest, AProbeRunningOffTheEndIsFullEvenWithFreeSlotsBelow) {
  // 'e' and 'v' both hash to 16, the last of 17 slots.
  IntTable table(0);
  table.Set("e", 1);
  EXPECT_EQ(table.SlotsInUse(), 17);
  EXPECT_EQ(CaughtCode([&] { table.Set("v", 2); }), 1019);
  EXPECT_EQ(table.SlotsInUse(), 17);
  int32_t value = 0;
  EXPECT_FALSE(table.Lookup("v", value));
  table.Set("a", 3);
  EXPECT_TRUE(table.Lookup("a", value));
  EXPECT_TRUE(table.Lookup("E", value) == false) << "'E' hashes to 1";
}

TEST_F(HashTableTest, LargeTablesUseTheWideHash) {
  IntTable table(40000);
  ASSERT_EQ(table.BucketCount(), 81929);
  for (int32_t i = 0; i < 2000; i++) table.Set(CString::FromInt(i * 7919), i);
  for (int32_t i = 0; i < 2000; i++) {
    int32_t value = -1;
    EXPECT_TRUE(table.Lookup(CString::FromInt(i * 7919), value)) << i;
    EXPECT_EQ(value, i);
  }
  EXPECT_FALSE(table.Lookup("7918", nullptr));
}

TEST_F(HashTableTest, StreamFormListsTheUsedSlotsInOrder) {
  IntTable empty(0);
  const Bytes emptyImage = Image([&](Stream& s) { empty.WriteTo(s); });
  EXPECT_EQ(emptyImage, BytesOf({17, 0, 0, 0, 0, 0}));
  IntTable fresh(100);
  EXPECT_EQ(ReadImage(emptyImage, [&](Stream& s) { fresh.ReadFrom(s); }), 0);
  EXPECT_EQ(fresh.BucketCount(), 17);
  EXPECT_EQ(fresh.SlotsInUse(), 0);

  IntTable table(0);
  table.Set("b", 2);   // slot 13
  table.Set("a", -1);  // slot 12
  const Bytes image = Image([&](Stream& s) { table.WriteTo(s); });
  EXPECT_EQ(image, BytesOf({17, 0, 0, 0, 3, 0, 2, 'a', 0}) + Int32Bytes(-1) +
                       BytesOf({3, 0, 2, 'b', 0}) + Int32Bytes(2) + BytesOf({0, 0}));
  IntTable back(9);
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { back.ReadFrom(s); }), 0);
  EXPECT_EQ(back.BucketCount(), 17);
  int32_t value = 0;
  EXPECT_TRUE(back.Lookup("a", value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(back.Lookup("B", value) == false);
  EXPECT_EQ(Image([&](Stream& s) { back.WriteTo(s); }), image);
}

TEST_F(HashTableTest, InconsistentStoredSlotCountsAreRefused) {
  const struct {
    const char* what;
    int32_t stored;
    bool holdsEntries;
  } cases[] = {
      {"zero slots", 0, false},
      {"negative", -17, false},
      {"not a listed size", 18, false},
      {"beyond the list", 131103, false},
      {"another count than the entries were placed by", 37, true},
  };
  for (const auto& c : cases) {
    IntTable table(0);
    if (c.holdsEntries) table.Set("a", 1);
    const Bytes image =
        Int32Bytes(c.stored) + BytesOf({3, 0, 2, 'x', 0}) + Int32Bytes(5) + BytesOf({0, 0});
    EXPECT_EQ(ReadImage(image, [&](Stream& s) { table.ReadFrom(s); }), 1008) << c.what;
    EXPECT_EQ(table.BucketCount(), 17) << c.what;
    EXPECT_FALSE(table.Lookup("x", nullptr)) << c.what;
  }
  // The same count as the table's own is fine: the stored entries join those held.
  IntTable table(0);
  table.Set("a", 1);
  EXPECT_EQ(ReadImage(Int32Bytes(17) + BytesOf({3, 0, 2, 'x', 0}) + Int32Bytes(5) + BytesOf({0, 0}),
                      [&](Stream& s) { table.ReadFrom(s); }),
            0);
  EXPECT_TRUE(table.Lookup("a", nullptr));
  EXPECT_TRUE(table.Lookup("x", nullptr));
}

TEST_F(HashTableTest, EveryCutOfAStoredTableFails) {
  IntTable table(0);
  table.Set("one", 1);
  table.Set("two", 2);
  const int32_t before = LivePieces();
  ExpectEveryCutFails(Image([&](Stream& s) { table.WriteTo(s); }), [](Stream& s) {
    IntTable back(0);
    back.ReadFrom(s);
  });
  EXPECT_EQ(LivePieces(), before);
}

TEST_F(HashTableTest, SlotsAnswerAtTheirNumbers) {
  IntTable table(0);
  EXPECT_STREQ(CallSlot<const char*>(&table, 2), "StreamableObject");
  EXPECT_EQ(CallSlot<int32_t>(&table, 3, "StreamableObject"), 1);
  int32_t value = 0x01020304;
  EXPECT_EQ(Image([&](Stream& s) { CallSlot<void>(&table, 9, &s, &value); }),
            BytesOf({4, 3, 2, 1}));  // WriteItem
  EXPECT_EQ(
      ReadImage(BytesOf({9, 0, 0, 0}), [&](Stream& s) { CallSlot<void>(&table, 8, &s, &value); }),
      0);  // ReadItem
  EXPECT_EQ(value, 9);
  table.Set("a", 1);
  const Bytes image = Image([&](Stream& s) { CallSlot<void>(&table, 7, &s); });  // WriteTo
  EXPECT_EQ(image, BytesOf({17, 0, 0, 0, 3, 0, 2, 'a', 0}) + Int32Bytes(1) + BytesOf({0, 0}));
  IntTable back(0);
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { CallSlot<void>(&back, 6, &s); }), 0);  // ReadFrom
  EXPECT_TRUE(back.Lookup("a", value));
  EXPECT_EQ(value, 1);
}

// Setting a key whose slot lies beyond the entry array lengthens it: refused part way, the
// entries made so far go again, so the table is as it was at every refusal.
TEST_F(HashTableTest, SetRefusedAtEveryAllocationLeavesTheTable) {
  IntTable table(0);
  table.Set("a", 1);          // slot 12
  const CString key("KEY1");  // slot 16, four entries further on
  const int32_t before = LivePieces();
  SweepRefusals(
      *manager, [&] { table.Set(key, 7); },
      [&](int32_t n, int32_t code) {
        if (code == 0) return;
        EXPECT_EQ(code, 1058) << "refusal " << n;
        EXPECT_EQ(table.SlotsInUse(), 13) << "refusal " << n;
        EXPECT_FALSE(table.Lookup(key, nullptr)) << "refusal " << n;
        int32_t value = 0;
        EXPECT_TRUE(table.Lookup("a", value)) << "refusal " << n;
        EXPECT_EQ(value, 1) << "refusal " << n;
        EXPECT_EQ(LivePieces(), before) << "refusal " << n;
      });
  EXPECT_EQ(table.SlotsInUse(), 17);
  int32_t value = 0;
  EXPECT_TRUE(table.Lookup(key, value));
  EXPECT_EQ(value, 7);
}

// The empty key marks free slots, so it cannot be stored; looking it up finds nothing.
TEST_F(HashTableTest, TheEmptyKeyIsRefused) {
  IntTable table(0);
  EXPECT_EQ(CaughtCode([&] { table.Set(CString(), 1); }), 1008);
  EXPECT_EQ(table.SlotsInUse(), 0);
  int32_t value = 5;
  EXPECT_FALSE(table.Lookup(CString(), value));
  EXPECT_EQ(value, 5);
}

namespace {

// A model of the table's walk, kept beside a THashTable: slots of texts walked from the key's
// bucket with the system's comparison ignoring case, lengthened up to the slot an insertion
// reaches, full when a walk runs past the last slot.
struct ReferenceTable {
  explicit ReferenceTable(int32_t slots) : bucketCount(slots) {}

  // The slot of the key, or -1; *stop where the walk ended.
  int32_t Find(const std::string& key, int32_t* stop) const {
    int32_t i = HashBucket(CString(key.c_str()), bucketCount);
    for (; i < static_cast<int32_t>(slots.size()); i++) {
      if (slots[i].empty()) break;
      if (CompareTextNoCase(slots[i].c_str(), key.c_str()) == 0) return i;
    }
    *stop = i;
    return -1;
  }
  // The slot written, or -1 for a full table.
  int32_t Set(const std::string& key, int32_t value) {
    int32_t slot = 0;
    const int32_t found = Find(key, &slot);
    if (found >= 0) {
      slot = found;
    } else if (slot >= static_cast<int32_t>(slots.size())) {
      if (static_cast<int32_t>(slots.size()) >= bucketCount) return -1;
      slots.resize(slot + 1);
      values.resize(slot + 1);
    }
    slots[slot] = key;
    values[slot] = value;
    return slot;
  }

  int32_t bucketCount;
  std::vector<std::string> slots;
  std::vector<int32_t> values;
};

// Keys from pieces that share buckets and walks: letters of both cases, digits, hyphens and
// apostrophes, control characters, bytes above 127, the Czech "ch", and ASCII case flipped.
std::vector<std::string> CollidingKeys(uint32_t seed, int count) {
  static const char* const kPieces[] = {"a",  "A",     "b",    "B",    "ch",   "cH",   "CH",
                                        "i",  "I",     "0",    "9",    "-",    "'",    ".",
                                        "_",  " ",     "\x01", "\x1f", "\xe9", "\xc9", "\xdf",
                                        "ss", "co-op", "coop", "Key",  "KEY",  "key"};
  const uint32_t pieces = sizeof(kPieces) / sizeof(kPieces[0]);
  std::vector<std::string> keys;
  SeededRandom random = {seed};
  auto next = [&] { return random.Next(); };
  while (static_cast<int>(keys.size()) < count) {
    std::string key;
    const uint32_t n = 1 + next() % 3;
    for (uint32_t j = 0; j < n; j++) key += kPieces[next() % pieces];
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

// Sets and lookups of awkward keys in the same order on both: the same slots written, the same
// answers and values, the same keys in every slot, and the same refusal of a full table. First
// with the user locale's weights not measured (another locale's replaced them), so that the
// first keys carry the tag that matches any and the later ones, once the walks that met other
// keys measured the weights, tags of their weights; then with the weights measured.
TEST_F(HashTableTest, AnswersAsTheModelWalkOverAwkwardKeys) {
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 0) {
      EXPECT_EQ(SingleCharWeight('c', 0x405), 0);  // Czech
      EXPECT_EQ(MatchTag("Key"), kAnyMatchTag);
    } else {
      EXPECT_NE(SingleCharWeight('c'), 0);  // measures the user locale's weights
      EXPECT_NE(MatchTag("Key"), kAnyMatchTag);
      EXPECT_EQ(MatchTag("Key"), MatchTag("kEY"));
      EXPECT_EQ(MatchTag("co-op"), kAnyMatchTag);
    }
    const std::vector<std::string> keys = CollidingKeys(99u + pass, 900);
    IntTable table(150);  // 307 slots: the walks meet, and late keys find the table full
    ReferenceTable reference(table.BucketCount());
    int32_t full = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      const CString key(keys[i].c_str());
      if (i % 3 == 2) {
        int32_t value = -1;
        int32_t expected = -1;
        int32_t stop = 0;
        const int32_t slot = reference.Find(keys[i], &stop);
        if (slot >= 0) expected = reference.values[slot];
        ASSERT_EQ(table.Lookup(key, value), slot >= 0 ? 1 : 0) << pass << " key " << i;
        ASSERT_EQ(value, expected) << pass << " key " << i;
        continue;
      }
      const int32_t slot = reference.Set(keys[i], static_cast<int32_t>(i));
      const int32_t code = CaughtCode([&] { table.Set(key, static_cast<int32_t>(i)); });
      ASSERT_EQ(code, slot < 0 ? 1019 : 0) << pass << " key " << i;
      full += slot < 0 ? 1 : 0;
    }
    EXPECT_GT(full, 0) << pass;
    ASSERT_EQ(table.SlotsInUse(), static_cast<int32_t>(reference.slots.size())) << pass;
    for (int32_t i = 0; i < table.SlotsInUse(); i++) {
      EXPECT_EQ(std::string(table.entries.ItemAt(i)->key.CStr()), reference.slots[i])
          << pass << " slot " << i;
    }
  }
}
