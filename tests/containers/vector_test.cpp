// IntVector and StringVector: owned items, inserting that never leaves an empty place, the
// stream forms and re-creation by class name.
#include "uvector.h"

#include "containertest.h"

namespace {

std::vector<int32_t> Values(const IntVector& vector) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < vector.Count(); i++) values.push_back(*vector.ItemAt(i));
  return values;
}

std::vector<std::string> Texts(const StringVector& vector) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < vector.Count(); i++) texts.push_back(vector.ItemAt(i)->CStr());
  return texts;
}

void Append(IntVector& vector, std::initializer_list<int32_t> values) {
  // Inserting at Count() appends; the returned pointer is the new item's own address, so the value
  // is assigned in place.
  for (int32_t v : values) *vector.InsertItems(vector.Count(), 1) = v;
}

void Append(StringVector& vector, std::initializer_list<const char*> texts) {
  for (const char* t : texts) *vector.InsertItems(vector.Count(), 1) = t;
}

}  // namespace

class VectorTest : public ContainerTest {};

TEST_F(VectorTest, StreamFormsByteForByte) {
  IntVector empty;
  EXPECT_EQ(Image([&](Stream& s) { empty.WriteTo(s); }), BytesOf({0, 0, 0, 0}));

  IntVector ints;
  Append(ints, {1, -1});
  // Count 2 comes first as a 32-bit number with its low byte first, then four bytes for each item;
  // -1 is four bytes 0xFF.
  EXPECT_EQ(Image([&](Stream& s) { ints.WriteTo(s); }),
            BytesOf({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  StringVector strings;
  Append(strings, {"abc", ""});
  // After count 2, the 5 equals the number of bytes that follow it for "abc": the 4, three letters
  // and the NUL; the 4 counts the letters with that NUL. The empty string takes two zero bytes,
  // without a length byte or NUL.
  EXPECT_EQ(Image([&](Stream& s) { strings.WriteTo(s); }),
            BytesOf({2, 0, 0, 0, 5, 0, 4, 'a', 'b', 'c', 0, 0, 0}));

  // WriteObject puts the class name before the WriteTo form: 9 as a 16-bit length for the nine
  // letters of "IntVector", then the name, then count 2 and the items 1 and -1.
  EXPECT_EQ(
      Image([&](Stream& s) { s.WriteObject(&ints); }),
      BytesOf({9, 0}) + TextBytes("IntVector") + Int32Bytes(2) + Int32Bytes(1) + Int32Bytes(-1));
}

TEST_F(VectorTest, PlainRecordsStreamAsTheirBytes) {
  struct Record {
    int32_t a;
    int16_t b;
    uint8_t c[6];
  };
  // 4 + 2 + 6 bytes leave no padding; with padding, the image would hold bytes that no field sets
  // and the comparison below could not be exact.
  static_assert(sizeof(Record) == 12, "a 12-byte record");
  TItemVector<Record, PlainItems<Record>> records;
  *records.InsertItems(0, 1) = Record{0x04030201, 0x0605, {7, 8, 9, 10, 11, 12}};
  *records.InsertItems(1, 1) = Record{-1, 0, {0, 0, 0, 0, 0, 0x80}};
  // Low byte first, 0x04030201 gives 1 2 3 4 and 0x0605 gives 5 6, so the first record's image
  // counts from 1 to 12.
  const Bytes image = Image([&](Stream& s) { records.WriteTo(s); });
  EXPECT_EQ(image, Int32Bytes(2) + BytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) +
                       BytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80}));
  TItemVector<Record, PlainItems<Record>> back;
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { back.ReadFrom(s); }), 0);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(Image([&](Stream& s) { back.WriteTo(s); }), image);

  TItemVector<int32_t, PlainItems<int32_t>> words;
  EXPECT_EQ(ReadImage(Int32Bytes(1) + Int32Bytes(-7), [&](Stream& s) { words.ReadFrom(s); }), 0);
  ASSERT_EQ(words.Count(), 1);
  EXPECT_EQ(*words.ItemAt(0), -7);
}

TEST_F(VectorTest, ReadingAppendsBehindTheItemsHeld) {
  IntVector ints;
  Append(ints, {10, 20});
  EXPECT_EQ(ReadImage(Int32Bytes(3) + Int32Bytes(1) + Int32Bytes(2) + Int32Bytes(3),
                      [&](Stream& s) { ints.ReadFrom(s); }),
            0);
  EXPECT_EQ(Values(ints), (std::vector<int32_t>{10, 20, 1, 2, 3}));

  IntVector empty;
  EXPECT_EQ(ReadImage(BytesOf({0, 0, 0, 0}), [&](Stream& s) { empty.ReadFrom(s); }), 0);
  EXPECT_EQ(empty.Count(), 0);

  StringVector strings;
  Append(strings, {"x"});
  const Bytes image = BytesOf({2, 0, 0, 0, 5, 0, 4, 'a', 'b', 'c', 0, 0, 0});
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { strings.ReadFrom(s); }), 0);
  EXPECT_EQ(Texts(strings), (std::vector<std::string>{"x", "abc", ""}));

  // A negative count is refused with 1008 before it adds an item, so the three strings held so far
  // stay.
  EXPECT_EQ(ReadImage(Int32Bytes(-1), [&](Stream& s) { strings.ReadFrom(s); }), 1008);
  EXPECT_EQ(strings.Count(), 3);
}

TEST_F(VectorTest, ReadObjectRecreatesEitherClassByName) {
  IntVector ints;
  Append(ints, {7, 8, 9});
  StringVector strings;
  Append(strings, {"one", "", "three"});
  const struct {
    NamedObject* source;
    const char* name;
    const char* other;
  } cases[] = {{&ints, "IntVector", "StringVector"}, {&strings, "StringVector", "IntVector"}};
  for (const auto& c : cases) {
    StreamableObject* source = static_cast<StreamableObject*>(c.source);
    const Bytes image = Image([&](Stream& s) { s.WriteObject(source); });
    StreamableObject* object = nullptr;
    ASSERT_EQ(ReadImage(image, [&](Stream& s) { s.ReadObject(object); }), 0) << c.name;
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_STREQ(object->ClassName(), c.name);
    EXPECT_TRUE(object->IsKindOf(c.name));
    EXPECT_TRUE(object->IsKindOf("StreamableObject")) << c.name;
    EXPECT_FALSE(object->IsKindOf(c.other)) << c.name;
    EXPECT_EQ(Image([&](Stream& s) { s.WriteObject(object); }), image) << c.name;
    // ReadObject made a new object that the test now owns, so it must be destroyed here; the
    // sources are locals.
    object->Destroy();
  }
}

TEST_F(VectorTest, ItemsAreOwnedAndNeverMove) {
  // Taken before the vector exists, so the last comparison covers the vector, its strings and
  // their text.
  const int32_t before = LivePieces();
  StringVector* strings = new StringVector();
  CString* first = strings->InsertItems(0, 1);
  *first = "first";
  // With 201 items the array of places has had to grow, yet first must stay valid, because growing
  // may move the places but not the items.
  for (int32_t i = 0; i < 200; i++) *strings->InsertItems(strings->Count(), 1) = "more";
  EXPECT_EQ(strings->ItemAt(0), first);
  EXPECT_STREQ(first->CStr(), "first");

  // Three places open at index 1, so the string that stood there moves to index 4 and the count
  // goes from 201 to 204.
  CString* middle = strings->InsertItems(1, 3);
  EXPECT_EQ(middle, strings->ItemAt(1));
  EXPECT_TRUE(strings->ItemAt(2)->IsEmpty()) << "new strings are empty";
  EXPECT_EQ(strings->Count(), 204);
  EXPECT_EQ(strings->InsertItems(strings->Count(), 0), nullptr);
  for (int32_t index : {-1, 204}) {
    EXPECT_EQ(CaughtCode([&] { strings->ItemAt(index); }), 1008) << "index " << index;
  }
  EXPECT_EQ(CaughtCode([&] { strings->InsertItems(206, 1); }), 1008);

  strings->RemoveItems(1, 3);
  EXPECT_EQ(strings->Count(), 201);
  EXPECT_EQ(strings->ItemAt(0), first);
  strings->Destroy();
  EXPECT_EQ(LivePieces(), before) << "the vector destroys its items";
}

TEST_F(VectorTest, AFailedInsertionLeavesNoPlaceWithoutAnItem) {
  IntVector ints;
  Append(ints, {1, 2});
  const int32_t before = LivePieces();
  // The third item of five cannot be had: two stay, the three places without one go.
  manager->RefuseNth(3, FailingMemMgr::kBlock);
  EXPECT_EQ(CaughtCode([&] { ints.InsertItems(1, 5); }), 1058);
  // Two old items plus the two that were made give 4, in the order 1, new, new, 2, which puts the
  // old 2 at index 3.
  EXPECT_EQ(ints.Count(), 4);
  // A lock left behind by the raise would make later size changes fail, among them the RemoveItems
  // below.
  EXPECT_EQ(ints.items.lockCount, 0);
  EXPECT_EQ(*ints.ItemAt(0), 1);
  EXPECT_EQ(*ints.ItemAt(3), 2);
  ints.RemoveItems(1, 2);
  EXPECT_EQ(LivePieces(), before);

  StringVector strings;
  // Here the first object is refused, so neither of the two places gets an item and both must go.
  manager->RefuseNth(1, FailingMemMgr::kObject);
  EXPECT_EQ(CaughtCode([&] { strings.InsertItems(0, 2); }), 1058);
  EXPECT_EQ(strings.Count(), 0);
}

TEST_F(VectorTest, EveryCutOfAStoredVectorFails) {
  IntVector ints;
  Append(ints, {5, 6});
  StringVector strings;
  Append(strings, {"ab", "", "c"});
  const int32_t before = LivePieces();
  ExpectEveryCutFails(Image([&](Stream& s) { ints.WriteTo(s); }), [](Stream& s) {
    IntVector back;
    back.ReadFrom(s);
  });
  ExpectEveryCutFails(Image([&](Stream& s) { s.WriteObject(&strings); }), [](Stream& s) {
    StreamableObject* back = nullptr;
    // back starts null and the finally part destroys it on either way out, so an object that
    // ReadObject had already handed over does not outlive a failed read.
    QV_TRY(frame) {
      s.ReadObject(back);
    } QV_FINALLY(frame) {
      RootObject::Destroy(back);
    } QV_END_TRY(frame);
  });
  EXPECT_EQ(LivePieces(), before);
}

// Calls go through slot numbers instead of method names, so this test fixes the order of the
// virtual methods: adding one in front or swapping two would send a call to the wrong method.
TEST_F(VectorTest, SlotsAnswerAtTheirNumbers) {
  StringVector strings;
  Append(strings, {"abc"});
  EXPECT_STREQ(CallSlot<const char*>(&strings, 2), "StringVector");
  EXPECT_EQ(CallSlot<int32_t>(&strings, 3, "StreamableObject"), 1);
  EXPECT_EQ(CallSlot<int32_t>(&strings, 3, "IntVector"), 0);
  CString item;
  const Bytes one = Image([&](Stream& s) { CallSlot<void>(&strings, 9, &s, strings.ItemAt(0)); });
  EXPECT_EQ(one, BytesOf({5, 0, 4, 'a', 'b', 'c', 0}));  // WriteItem
  EXPECT_EQ(ReadImage(one, [&](Stream& s) { CallSlot<void>(&strings, 8, &s, &item); }), 0);
  EXPECT_STREQ(item.CStr(), "abc");                                              // ReadItem
  const Bytes all = Image([&](Stream& s) { CallSlot<void>(&strings, 7, &s); });  // WriteTo
  EXPECT_EQ(all, Int32Bytes(1) + one);
  EXPECT_EQ(ReadImage(all, [&](Stream& s) { CallSlot<void>(&strings, 6, &s); }), 0);  // ReadFrom
  EXPECT_EQ(Texts(strings), (std::vector<std::string>{"abc", "abc"}));

  IntVector ints;
  int32_t value = 0;
  EXPECT_STREQ(CallSlot<const char*>(&ints, 2), "IntVector");
  // An IntVector item is a bare int32_t, so the item slots take its address and the stream form is
  // just its four bytes.
  EXPECT_EQ(ReadImage(Int32Bytes(-5), [&](Stream& s) { CallSlot<void>(&ints, 8, &s, &value); }), 0);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(Image([&](Stream& s) { CallSlot<void>(&ints, 9, &s, &value); }), Int32Bytes(-5));
}
