// CList: adding, finding and removing pointers, destroying the objects last to first, and the
// stream form that writes each object by class name.
#include "clist.h"

#include "containertest.h"
#include "ctable.h"
#include "ufilew.h"
#include "uvector.h"

namespace {

// Records the order in which objects of the class are destroyed.
std::vector<int>* gDestroyed = nullptr;

// Instances live both on the heap, where a list destroys them, and on the stack, where they record
// themselves only when their scope ends. Checks made inside a test therefore see just the objects
// that the list destroyed.
class Tracked : public NamedObject {
 public:
  explicit Tracked(int tag) : id(tag) {}
  ~Tracked() {
    if (gDestroyed) gDestroyed->push_back(id);
  }
  QV_DESTROYING_DTOR(Tracked)
  QV_CLASS_NAME("Tracked", NamedObject)
  int id;
};

// Each value is appended by opening one place at Count() and assigning through the pointer
// InsertItems returns. The vector is on the heap, so a list holding it can destroy it with
// DeleteAll.
IntVector* NewInts(std::initializer_list<int32_t> values) {
  IntVector* vector = new IntVector();
  for (int32_t v : values) *vector->InsertItems(vector->Count(), 1) = v;
  return vector;
}

StringVector* NewStrings(std::initializer_list<const char*> texts) {
  StringVector* vector = new StringVector();
  for (const char* t : texts) *vector->InsertItems(vector->Count(), 1) = t;
  return vector;
}

}  // namespace

class CListTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    gDestroyed = &destroyed;
  }
  void TearDown() override {
    // The pointer is cleared while the vector it points to still exists; a Tracked destroyed later
    // finds null and records nothing.
    gDestroyed = nullptr;
    ContainerTest::TearDown();
  }
  std::vector<int> destroyed;
};

// With [a, a, b] the search finds a at 1, not 0. Remove answers the index it took out, leaving [a,
// b], so the next search finds the remaining a at 0.
TEST_F(CListTest, IndexOfAndRemoveTakeTheLastOccurrence) {
  CList list;
  Tracked a(1), b(2);
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&a), 1);
  EXPECT_EQ(list.Add(&b), 2);
  EXPECT_EQ(list.IndexOf(&a), 1);
  EXPECT_EQ(list.Remove(&a), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0), &a);
  EXPECT_EQ(list.At(1), &b);
  EXPECT_EQ(list.IndexOf(&a), 0);

  Tracked absent(3);
  EXPECT_EQ(list.Remove(&absent), -1);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(destroyed.empty()) << "Remove never destroys";
}

TEST_F(CListTest, DeleteAllDestroysLastToFirst) {
  const int32_t before = LivePieces();
  CList* list = new CList();
  list->Add(new Tracked(1));
  // A null element is legal: DeleteAll must pass over it and still destroy its neighbours in
  // order, giving 3, 2, 1.
  list->Add(nullptr);
  list->Add(new Tracked(2));
  list->Add(new Tracked(3));
  list->DeleteAll();
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list->Count(), 0);

  // The list stays usable after DeleteAll. DeleteAllAndSelf then frees the list too, which brings
  // the live pieces back to the starting count.
  list->Add(new Tracked(4));
  list->DeleteAllAndSelf();
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1, 4}));
  EXPECT_EQ(LivePieces(), before);

  // Destroying the list alone leaves the objects alone.
  Tracked kept(5);
  CList* plain = new CList();
  plain->Add(&kept);
  plain->Destroy();
  // The size is still the 4 from above; kept adds its 5 only when the test's scope ends.
  EXPECT_EQ(destroyed.size(), 4u);
}

TEST_F(CListTest, StreamFormWritesEachObjectByClassName) {
  CList empty;
  EXPECT_EQ(Image([&](Stream& s) { empty.WriteTo(s); }), BytesOf({0, 0, 4, 0, 4, 0, 0, 0}));

  CList list;
  list.Add(NewInts({7}));
  list.Add(nullptr);
  const Bytes image = Image([&](Stream& s) { list.WriteTo(s); });
  // The 16-bit words are the array's count 2, element size 4, another 4, and the object count 2.
  // Each object follows as a name length, the name and its own data: 9, "IntVector", one item, 7.
  // A null is just a zero name length.
  EXPECT_EQ(image, BytesOf({2, 0, 4, 0, 4, 0, 2, 0, 9, 0}) + TextBytes("IntVector") +
                       Int32Bytes(1) + Int32Bytes(7) + BytesOf({0, 0}));
  list.DeleteAll();
}

TEST_F(CListTest, ReadingRecreatesTheObjectsInOrder) {
  CList inner;
  inner.Add(NewStrings({"deep"}));
  CList list;
  list.Add(NewInts({1, -1}));
  list.Add(NewStrings({"abc", ""}));
  CArray* array = new CArray(4);
  *static_cast<int32_t*>(array->InsertAt(0, 1)) = 99;
  list.Add(array);
  list.Add(&inner);
  // WriteObject puts the class name in front of the list's data, which lets ReadObject below
  // create a CList without being given one.
  const Bytes image = Image([&](Stream& s) { s.WriteObject(&list); });

  StreamableObject* object = nullptr;
  ASSERT_EQ(ReadImage(image, [&](Stream& s) { s.ReadObject(object); }), 0);
  ASSERT_NE(object, nullptr);
  ASSERT_STREQ(object->ClassName(), "CList");
  CList* back = static_cast<CList*>(object);
  ASSERT_EQ(back->Count(), 4);
  const char* classes[] = {"IntVector", "StringVector", "CArray", "CList"};
  for (int32_t i = 0; i < 4; i++) {
    EXPECT_STREQ(static_cast<NamedObject*>(back->At(i))->ClassName(), classes[i]) << "item " << i;
  }
  IntVector* ints = static_cast<IntVector*>(back->At(0));
  ASSERT_EQ(ints->Count(), 2);
  EXPECT_EQ(*ints->ItemAt(1), -1);
  StringVector* strings = static_cast<StringVector*>(back->At(1));
  ASSERT_EQ(strings->Count(), 2);
  EXPECT_STREQ(strings->ItemAt(0)->CStr(), "abc");
  EXPECT_EQ(*static_cast<int32_t*>(static_cast<CArray*>(back->At(2))->ElementAt(0)), 99);
  CList* nested = static_cast<CList*>(back->At(3));
  ASSERT_EQ(nested->Count(), 1);
  EXPECT_STREQ(static_cast<StringVector*>(nested->At(0))->ItemAt(0)->CStr(), "deep");
  // Writing the copy again and comparing bytes covers whatever the single checks above leave out,
  // at every depth.
  EXPECT_EQ(Image([&](Stream& s) { s.WriteObject(back); }), image);

  // Destroying a list leaves its elements alone, so the nested list must be emptied before back
  // destroys it, or the "deep" vector would leak.
  nested->DeleteAll();
  back->DeleteAllAndSelf();
  inner.DeleteAll();
  // inner is a local variable. It has to leave the list before DeleteAll, which would otherwise
  // destroy an object that is not on the heap.
  list.Remove(&inner);
  list.DeleteAll();
}

TEST_F(CListTest, ObjectsHeldBeforeReadingAreNotDestroyed) {
  CList source;
  source.Add(NewInts({3}));
  const Bytes image = Image([&](Stream& s) { source.WriteTo(s); });
  source.DeleteAll();

  Tracked old1(1), old2(2);
  CList list;
  list.Add(&old1);
  list.Add(&old2);
  ASSERT_EQ(ReadImage(image, [&](Stream& s) { list.ReadFrom(s); }), 0);
  // Reading replaces the contents instead of appending: two old pointers go, one new object comes.
  // The old objects remain their owner's.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_STREQ(static_cast<NamedObject*>(list.At(0))->ClassName(), "IntVector");
  EXPECT_TRUE(destroyed.empty());
  list.DeleteAll();
}

TEST_F(CListTest, WritingRefusesWhatCannotBeReadBack) {
  Tracked named(1);
  CList list;
  // The acceptable vector stands first, so a check made element by element during writing would
  // already have moved the stream when it met the Tracked.
  list.Add(NewInts({1}));
  list.Add(&named);
  std::vector<uint8_t> area(1 << 18);
  PointerStream stream(area.data(), static_cast<int32_t>(area.size()));
  EXPECT_EQ(CaughtCode([&] { list.WriteTo(stream); }), 1008);
  EXPECT_EQ(stream.Tell(), 0) << "nothing is written before the check";
  list.Remove(&named);
  list.DeleteAll();

  // The object count is stored in 16 signed bits.
  CList many;
  // 32768 is one more than a signed 16-bit count can hold. Nulls keep the list cheap to build and
  // leave nothing to destroy.
  for (int32_t i = 0; i < 32768; i++) many.Add(nullptr);
  EXPECT_EQ(CaughtCode([&] { many.WriteTo(stream); }), 1008);
  EXPECT_EQ(stream.Tell(), 0);
  many.items.RemoveAt(0, 1);
  EXPECT_EQ(CaughtCode([&] { many.WriteTo(stream); }), 0);
  // Eight header bytes plus a two-byte zero length for each of the 32767 nulls make 65542 bytes,
  // well within the area of 262144.
  EXPECT_EQ(stream.Tell(), 8 + 2 * 32767);
}

TEST_F(CListTest, DamagedCountsAreRefused) {
  const Bytes oneObject = BytesOf({9, 0}) + TextBytes("IntVector") + Int32Bytes(0);
  // Each image breaks one rule of the header or of the class name. For example, 0xFF, 0xFF is the
  // object count -1, and 0xFF, 0x7F promises 32767 objects where only 15 bytes follow.
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"more objects than the array header",
       BytesOf({1, 0, 4, 0, 4, 0, 2, 0}) + oneObject + oneObject},
      {"negative object count", BytesOf({1, 0, 4, 0, 4, 0, 0xFF, 0xFF}) + oneObject},
      {"element size other than 4", BytesOf({1, 0, 8, 0, 4, 0, 1, 0}) + oneObject},
      {"more objects than bytes", BytesOf({0xFF, 0x7F, 4, 0, 4, 0, 0xFF, 0x7F}) + oneObject},
      {"unregistered class", BytesOf({1, 0, 4, 0, 4, 0, 1, 0, 3, 0}) + TextBytes("Foo")},
  };
  for (const auto& c : cases) {
    // The held object of the previous round recorded itself when its scope ended, so the record
    // must be emptied first.
    destroyed.clear();
    Tracked held(1);
    CList list;
    // A refused read may or may not have dropped this pointer. The Remove below suits both cases,
    // since it answers -1 for an absent one, and it keeps DeleteAll away from a local object.
    list.Add(&held);
    EXPECT_NE(ReadImage(c.image, [&](Stream& s) { list.ReadFrom(s); }), 0) << c.what;
    // Whatever was read, every element is an object or null, so the list can be cleaned up.
    list.Remove(&held);
    list.DeleteAll();
    EXPECT_TRUE(destroyed.empty()) << c.what;
  }
}

TEST_F(CListTest, EveryCutOfAStoredListFails) {
  CList list;
  list.Add(NewInts({1, 2}));
  list.Add(NewStrings({"xy"}));
  list.Add(nullptr);
  const Bytes image = Image([&](Stream& s) { list.WriteTo(s); });
  list.DeleteAll();
  const int32_t before = LivePieces();
  ExpectEveryCutFails(image, [](Stream& s) {
    CList* back = new CList();
    volatile bool done = false;
    // The read raises at every cut, so the cleanup has to sit in the finally part. The error must
    // still travel on to ReadImage, which reports the code that the helper expects to be nonzero.
    QV_TRY(frame) {
      back->ReadFrom(s);
      done = true;
    } QV_FINALLY(frame) {
      // Half-read objects stay in the list, unread places are null: all of it can go.
      back->DeleteAllAndSelf();
    } QV_END_TRY(frame);
    (void)done;
  });
  EXPECT_EQ(LivePieces(), before);
}

// Found in review: an element that is not a named object (a path name, a string) was asked for
// its class through a slot its table does not have.
TEST_F(CListTest, WritingRefusesObjectsWithoutAClassTest) {
  PathName path;
  CString text("not named");
  CTable table(1, 1, 0);
  RootObject* const strangers[] = {&path, &text, &table};
  std::vector<uint8_t> area(256);
  for (size_t i = 0; i < sizeof(strangers) / sizeof(strangers[0]); i++) {
    CList list;
    // This vector takes index 0, so the stranger is at index 1, the value expected in info.
    // Starting info at -1 shows that the error really set it.
    list.Add(NewInts({1}));
    list.Add(strangers[i]);
    PointerStream stream(area.data(), static_cast<int32_t>(area.size()));
    int32_t info = -1;
    EXPECT_EQ(CaughtCodeAndInfo([&] { list.WriteTo(stream); }, &info), 1008) << "stranger " << i;
    EXPECT_EQ(info, 1) << "the element's index";
    EXPECT_EQ(stream.Tell(), 0) << "stranger " << i;
    // The strangers are local objects, so each leaves the list before DeleteAll destroys the rest.
    list.Remove(strangers[i]);
    list.DeleteAll();
  }
}

TEST_F(CListTest, SlotsAnswerAtTheirNumbers) {
  Tracked a(1), b(2);
  CList list;
  EXPECT_STREQ(CallSlot<const char*>(&list, 2), "CList");
  EXPECT_EQ(CallSlot<int32_t>(&list, 3, "CList"), 1);
  EXPECT_EQ(CallSlot<int32_t>(&list, 3, "StreamableObject"), 1);
  EXPECT_EQ(CallSlot<int32_t>(&list, 3, "CArray"), 0);
  // CallSlot builds the function type from the argument types as passed, so the conversion to
  // RootObject* must be written out; no declared parameter does it.
  EXPECT_EQ(CallSlot<int32_t>(&list, 8, static_cast<RootObject*>(&a)), 0);   // Add
  EXPECT_EQ(CallSlot<int32_t>(&list, 8, static_cast<RootObject*>(&b)), 1);   // Add
  EXPECT_EQ(CallSlot<int32_t>(&list, 10, static_cast<RootObject*>(&b)), 1);  // IndexOf
  EXPECT_GE(CallSlot<int32_t>(&list, 9, static_cast<RootObject*>(&a)), 0);   // Remove
  EXPECT_EQ(CallSlot<int32_t>(&list, 9, static_cast<RootObject*>(&a)), -1);
  EXPECT_EQ(list.Count(), 1);
  list.Remove(&b);
  const Bytes image = Image([&](Stream& s) { CallSlot<void>(&list, 7, &s); });  // WriteTo
  EXPECT_EQ(image, BytesOf({0, 0, 4, 0, 4, 0, 0, 0}));
  list.Add(&a);
  // Reading the empty image into a list that holds a shows that slot 6 replaces the contents: the
  // count drops from 1 to 0.
  EXPECT_EQ(ReadImage(image, [&](Stream& s) { CallSlot<void>(&list, 6, &s); }), 0);  // ReadFrom
  EXPECT_EQ(list.Count(), 0);
}
